/*
 * Spreads a stop request to whatever waits on it. A request sets the flag, then wakeAll goes down
 * the tree of signals: at each one it makes the event descriptor, if there is one, readable for
 * waits in poll, notifies the condition variables of the enlisted StoppableWaits and passes on to
 * the children. Each list is guarded by the mutex of the signal that heads it, and locks are taken
 * in one order: a signal before its waits, a parent before its children.
 */
#include "base/StopSignal.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

StopSignal::StopSignal(const StopSignal* parent) : parent_(parent) {
    // The signal that nobody requests has nothing to wake.
    if (parent_ == nullptr || parent_ == &never()) {
        return;
    }
    std::lock_guard<std::mutex> lock(parent_->mutex_);
    nextSibling_ = parent_->children_;
    if (nextSibling_ != nullptr) {
        nextSibling_->previousSibling_ = this;
    }
    parent_->children_ = this;
}

StopSignal::~StopSignal() {
    if (parent_ != nullptr && parent_ != &never()) {
        std::lock_guard<std::mutex> lock(parent_->mutex_);
        if (previousSibling_ != nullptr) {
            previousSibling_->nextSibling_ = nextSibling_;
        } else {
            parent_->children_ = nextSibling_;
        }
        if (nextSibling_ != nullptr) {
            nextSibling_->previousSibling_ = previousSibling_;
        }
    }
    if (event_ >= 0) {
        ::close(event_);
    }
}

void StopSignal::request() {
    requested_.store(true, std::memory_order_release);
    wakeAll();
}

// The mutex stays held through the whole walk: a child or an enlisted wait needs it to leave its
// list, so none can be destroyed while it is being woken.
void StopSignal::wakeAll() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event_ >= 0) {
        const std::uint64_t one = 1;
        static_cast<void>(::write(event_, &one, sizeof one));
    }
    for (StoppableWait* wait = waits_; wait != nullptr; wait = wait->next_) {
        // Under the wait's mutex, so that a wait about to begin sees the request instead.
        std::lock_guard<std::mutex> waiting(wait->mutex_);
        wait->changed_.notify_all();
    }
    for (const StopSignal* child = children_; child != nullptr; child = child->nextSibling_) {
        child->wakeAll();
    }
}

int StopSignal::descriptor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event_ < 0) {
        // Starts at 1 if the request came first, as wakeAll may have found no descriptor to write
        // to. Nothing here reads the count back, so the descriptor stays readable.
        event_ = ::eventfd(requested() ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (event_ < 0) {
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
    }
    return event_;
}

namespace {

// One poll of `fd` for `events` beside the stop's descriptor; true when `fd` is ready. An error
// or hang-up of `fd` is for the read or write that follows to see.
bool pollBeside(int fd, short events, int stopEvent, int milliseconds) {
    pollfd waits[2] = {pollfd{stopEvent, POLLIN, 0}, pollfd{fd, events, 0}};
    const nfds_t n = fd >= 0 ? 2 : 1;
    if (::poll(waits, n, milliseconds) < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    return fd >= 0 && waits[1].revents != 0;
}

} // namespace

bool StopSignal::waitReadable(int fd) const {
    return waitReady(fd, POLLIN);
}

bool StopSignal::waitWritable(int fd) const {
    return waitReady(fd, POLLOUT);
}

bool StopSignal::waitReady(int fd, short events) const {
    while (!requested()) {
        if (pollBeside(fd, events, descriptor(), -1)) {
            // With both descriptors ready, the stop wins.
            return !requested();
        }
    }
    return false;
}

bool StopSignal::waitFor(std::chrono::milliseconds time) const {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!requested()) {
        // Rounded down to whole milliseconds: of 50 ms, an interruption after 20.3 leaves 29 to
        // poll for, and the 0.7 left after that counts as 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollBeside(-1, POLLIN, descriptor(), static_cast<int>(left.count()));
    }
    return true;
}

const StopSignal& StopSignal::never() {
    static const StopSignal signal;
    return signal;
}

void StoppableWait::enlist() {
    if (enlisted_ || &stop_ == &StopSignal::never()) {
        return;
    }
    // wakeAll takes the signal's mutex before a wait's, so asking for the signal's while holding
    // this one could deadlock. What was seen under the lock may have changed once it is taken
    // again.
    lock_.unlock();
    {
        std::lock_guard<std::mutex> signal(stop_.mutex_);
        next_ = stop_.waits_;
        if (next_ != nullptr) {
            next_->previous_ = this;
        }
        stop_.waits_ = this;
    }
    enlisted_ = true;
    lock_.lock();
}

StoppableWait::~StoppableWait() {
    // Let go first, for the same lock order as in enlist.
    if (lock_.owns_lock()) {
        lock_.unlock();
    }
    if (!enlisted_) {
        return;
    }
    std::lock_guard<std::mutex> signal(stop_.mutex_);
    if (previous_ != nullptr) {
        previous_->next_ = next_;
    } else {
        stop_.waits_ = next_;
    }
    if (next_ != nullptr) {
        next_->previous_ = previous_;
    }
}
