/*
 * Runs work on an owned thread and keeps what it throws until join rethrows it to the owner.
 */
#include "base/BackgroundWork.hpp"

#include <utility>

BackgroundWork::~BackgroundWork() {
    if (thread_.joinable()) {
        requestStop();
        thread_.join();
    }
}

void BackgroundWork::start(Work work) {
    join();
    thread_ = std::thread([this, work = std::move(work)] {
        try {
            work(stop_);
        } catch (const WorkStopped&) {
        } catch (...) {
            failure_ = std::current_exception();
        }
    });
}

void BackgroundWork::requestStop() {
    stop_.request();
}

void BackgroundWork::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
    if (failure_) {
        // Cleared as it is thrown, so that a later join or start does not throw it again.
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}
