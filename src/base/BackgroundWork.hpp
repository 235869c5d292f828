// A joining thread with a stop request (as std::jthread with its stop_token), and a failure carried
// back: work on a thread of its own, owned by the object that starts it: started, asked to stop,
// joined, and its failure rethrown to the owner. Every thread of the tool is one of these, so that
// none outlives its owner and main can return once it has its answer.
#ifndef BACKGROUND_WORK_HPP
#define BACKGROUND_WORK_HPP

#include <exception>
#include <functional>
#include <thread>

#include "base/StopSignal.hpp"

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

    // Runs the work on a new thread, once the previous one, if any, has been joined.
    void start(Work work);

    bool running() const { return thread_.joinable(); }

    // Asks the work to stop. Work that has been asked once is not started again.
    void requestStop();
    // Whether it has been asked, here or by the parent.
    bool stopRequested() const { return stop_.requested(); }

    // Waits for the work to end and rethrows what it failed with.
    void join();

private:
    StopSignal stop_;
    std::exception_ptr failure_;
    std::thread thread_;
};

#endif
