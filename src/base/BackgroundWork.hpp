// A joining thread with a stop request (as std::jthread with its stop_token), and a failure carried
// back: work on a thread of its own, owned by the object that starts it: started, asked to stop,
// joined, and its failure rethrown to the owner. Every thread of the tool is one of these, so that
// none outlives its owner and main can return once it has its answer.
#ifndef BACKGROUND_WORK_HPP
#define BACKGROUND_WORK_HPP

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

struct pollfd;

// A cancellation token: a request to stop that a blocked wait sees too: a flag to test between
// steps, and a descriptor that becomes readable, to wait on beside the input being waited for.
class StopSignal {
public:
    // A signal of its own, which also counts as requested once `parent` is.
    explicit StopSignal(const StopSignal* parent = nullptr) : parent_(parent) {}
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request();
    bool requested() const {
        return requested_.load(std::memory_order_acquire) ||
               (parent_ != nullptr && parent_->requested());
    }

    // Waits until the descriptor has bytes to read, or has reached its end or an error;
    // returns false, at once, when stopping has been requested instead.
    bool waitReadable(int fd) const;

    // Waits until stopping is requested, at most for the given time; returns whether it was.
    bool waitFor(std::chrono::milliseconds time) const;

    // A signal that is never requested, for work that nobody stops.
    static const StopSignal& never();

private:
    int descriptor() const;
    // Fills `waits` with the events of this signal and its parents; returns how many.
    std::size_t events(pollfd* waits, std::size_t room) const;
    // One poll of the descriptor (none when negative) beside the events; true when the
    // descriptor is ready.
    bool wait(int fd, int milliseconds) const;

    const StopSignal* const parent_;
    std::atomic<bool> requested_{false};
    // Made on the first wait only: most work never waits on a descriptor, and each costs one.
    mutable std::mutex mutex_;
    mutable int event_ = -1;
};

// Thrown by work that sees its stop request; ends it without a failure.
struct WorkStopped {};

class BackgroundWork {
public:
    using Work = std::function<void(const StopSignal&)>;

    // Work that also stops when `parent` is requested: the owner's own owner wants out.
    explicit BackgroundWork(const StopSignal& parent = StopSignal::never()) : stop_(&parent) {}
    // Asks the work to stop and waits for it; a failure it ended with goes unreported, as the
    // owner is going away without wanting the result.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Runs the work on a new thread, once the previous one, if any, has been joined. `wake` is
    // called on the stopping thread after the stop request is set, for work that waits on a
    // condition of its own.
    void start(Work work, std::function<void()> wake = {});

    bool running() const { return thread_.joinable(); }

    // Asks the work to stop. Work that has been asked once is not started again.
    void requestStop();

    // Waits for the work to end and rethrows what it failed with.
    void join();

private:
    StopSignal stop_;
    std::function<void()> wake_;
    std::exception_ptr failure_;
    std::thread thread_;
};

#endif
