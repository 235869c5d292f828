#include "base/BackgroundWork.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

StopSignal::~StopSignal() {
    if (event_ >= 0) {
        ::close(event_);
    }
}

void StopSignal::request() {
    requested_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(mutex_);
    if (event_ >= 0) {
        const std::uint64_t one = 1;
        static_cast<void>(::write(event_, &one, sizeof one));
    }
}

int StopSignal::descriptor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event_ < 0) {
        event_ = ::eventfd(requested() ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (event_ < 0) {
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
    }
    return event_;
}

namespace {

// The descriptor, when there is one, then the events of the signal and of its parents.
constexpr std::size_t maxWaits = 4;

} // namespace

std::size_t StopSignal::events(pollfd* waits, std::size_t room) const {
    std::size_t n = 0;
    for (const StopSignal* signal = this; signal != nullptr && n < room; signal = signal->parent_) {
        // The signal that nobody requests needs no descriptor.
        if (signal != &never()) {
            waits[n++] = pollfd{signal->descriptor(), POLLIN, 0};
        }
    }
    return n;
}

bool StopSignal::wait(int fd, int milliseconds) const {
    pollfd waits[maxWaits];
    std::size_t n = 0;
    if (fd >= 0) {
        waits[n++] = pollfd{fd, POLLIN, 0};
    }
    n += events(waits + n, maxWaits - n);
    if (::poll(waits, n, milliseconds) < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    // An error or hang-up of the descriptor is for the read that follows to see.
    return fd >= 0 && waits[0].revents != 0;
}

bool StopSignal::waitReadable(int fd) const {
    while (!requested()) {
        if (wait(fd, -1)) {
            return !requested();
        }
    }
    return false;
}

bool StopSignal::waitFor(std::chrono::milliseconds time) const {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        wait(-1, static_cast<int>(left.count()));
    }
    return true;
}

const StopSignal& StopSignal::never() {
    static const StopSignal signal;
    return signal;
}

BackgroundWork::~BackgroundWork() {
    if (thread_.joinable()) {
        requestStop();
        thread_.join();
    }
}

void BackgroundWork::start(Work work, std::function<void()> wake) {
    join();
    wake_ = std::move(wake);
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
    if (wake_) {
        wake_();
    }
}

void BackgroundWork::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}
