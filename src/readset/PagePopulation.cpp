/*
 * Faults in pages on a background thread that takes one request at a time. A nonzero bytes_,
 * guarded by the mutex, marks a request from request() until serve() has finished it, and settle()
 * waits for it to return to zero.
 */
#include "readset/PagePopulation.hpp"

#include <cstdint>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

void populatePages(void* from, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start: with 4096-byte pages, address 10000 is rounded down to
    // 8192.
    const auto begin = reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(from) + bytes;
    // Older kernels lack MADV_POPULATE_WRITE: the pages then fault in one by one as they are
    // written.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

bool PagePopulation::request(char* from, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (bytes_ > 0 || unavailable_ || bytes == 0) {
        return false;
    }
    if (!work_.running()) {
        try {
            work_.start([this](const StopSignal& stop) { serve(stop); },
                        [this] {
                            // Taking the lock keeps the stop request from falling between
                            // serve()'s check and its sleep, where the wake-up would be lost.
                            std::lock_guard<std::mutex> held(mutex_);
                            changed_.notify_all();
                        });
        } catch (const std::system_error&) {
            // No thread for lack of memory or of processes: the pages fault in as written.
            unavailable_ = true;
            return false;
        }
    }
    from_ = from;
    bytes_ = bytes;
    changed_.notify_all();
    return true;
}

void PagePopulation::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return bytes_ == 0; });
}

void PagePopulation::serve(const StopSignal& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return bytes_ > 0 || stop.requested(); });
        if (bytes_ == 0) {
            return;
        }
        char* const from = from_;
        const std::size_t bytes = bytes_;
        // Unlocked while the pages fault in, so that request() can refuse at once instead of
        // blocking the filling thread.
        lock.unlock();
        populatePages(from, bytes);
        lock.lock();
        bytes_ = 0;
        changed_.notify_all();
    }
}
