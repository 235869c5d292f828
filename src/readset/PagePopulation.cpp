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
    bool served = false;
    if (underWay_ && served_.tryPop(served)) {
        underWay_ = false;
    }
    if (underWay_ || unavailable_ || bytes == 0) {
        return false;
    }
    if (!work_.running()) {
        try {
            work_.start([this](const StopSignal& stop) { serve(stop); });
        } catch (const std::system_error&) {
            // No thread for lack of memory or of processes: the pages fault in as written.
            unavailable_ = true;
            return false;
        }
    }
    requests_.push(Pages{from, bytes}, StopSignal::never());
    underWay_ = true;
    return true;
}

void PagePopulation::settle() {
    bool served = false;
    if (underWay_) {
        served_.pop(served, StopSignal::never());
        underWay_ = false;
    }
}

void PagePopulation::serve(const StopSignal& stop) {
    Pages pages;
    while (requests_.pop(pages, stop)) {
        populatePages(pages.from, pages.bytes);
        served_.push(true, stop);
    }
}
