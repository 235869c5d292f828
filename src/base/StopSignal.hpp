// A cancellation token: a request to stop, and the one way to wait that it ends at once: a flag to
// test between steps, and waits, on a condition of one's own or on a descriptor, that the request
// wakes. A signal made below another counts as requested once that one is, and its waits wake
// with it.
#ifndef STOP_SIGNAL_HPP
#define STOP_SIGNAL_HPP

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class StoppableWait;

class StopSignal {
public:
    // A signal of its own, which also counts as requested once `parent` is.
    explicit StopSignal(const StopSignal* parent = nullptr);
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

    // The same for room to write into the descriptor, or its reader gone.
    bool waitWritable(int fd) const;

    // Waits until stopping is requested, at most for the given time; returns whether it was.
    bool waitFor(std::chrono::milliseconds time) const;

    // A signal that is never requested, for work that nobody stops.
    static const StopSignal& never();

private:
    friend class StoppableWait;

    // Wakes every wait on this signal and on the signals below it.
    void wakeAll() const;
    int descriptor() const;
    bool waitReady(int fd, short events) const;

    const StopSignal* const parent_;
    std::atomic<bool> requested_{false};
    // Guards what follows, and is taken before the mutex of any wait it wakes.
    mutable std::mutex mutex_;
    // Made on the first wait for a descriptor only: most work never waits on one, and each
    // costs a descriptor.
    mutable int event_ = -1;
    // Intrusive lists, so that neither a wait nor a new signal needs memory.
    mutable StoppableWait* waits_ = nullptr;
    mutable const StopSignal* children_ = nullptr;
    mutable const StopSignal* nextSibling_ = nullptr;
    mutable const StopSignal* previousSibling_ = nullptr;
};

// Holds `mutex` for a wait on `changed` that a request of `stop` ends too. The request wakes the
// wait under the same mutex, so no request is missed between a test and the wait.
class StoppableWait {
public:
    StoppableWait(const StopSignal& stop, std::mutex& mutex, std::condition_variable& changed)
        : stop_(stop), mutex_(mutex), changed_(changed), lock_(mutex) {}
    ~StoppableWait();
    StoppableWait(const StoppableWait&) = delete;
    StoppableWait& operator=(const StoppableWait&) = delete;

    // Waits until `ready()` holds or stopping is requested; returns ready().
    template <typename Ready> bool until(Ready ready) {
        if (ready()) {
            return true;
        }
        if (stop_.requested()) {
            return false;
        }
        enlist();
        changed_.wait(lock_, [&] { return ready() || stop_.requested(); });
        return ready();
    }

    std::unique_lock<std::mutex>& lock() { return lock_; }

private:
    friend class StopSignal;

    // The signal's own mutex is taken before the wait's, never after: the mutex is let go while
    // the wait joins the signal's list.
    void enlist();

    const StopSignal& stop_;
    std::mutex& mutex_;
    std::condition_variable& changed_;
    std::unique_lock<std::mutex> lock_;
    bool enlisted_ = false;
    StoppableWait* next_ = nullptr;
    StoppableWait* previous_ = nullptr;
};

#endif
