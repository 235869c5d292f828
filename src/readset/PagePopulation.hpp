// Prefaulting: pages of a growing block faulted in on a thread of its own, ahead of the thread that
// fills the block: every read of a load passes that thread, and zeroing fresh pages in the kernel
// took a third of its time.
#ifndef PAGE_POPULATION_HPP
#define PAGE_POPULATION_HPP

#include <cstddef>

#include "base/BackgroundWork.hpp"
#include "base/HandOver.hpp"

// Faults in the pages of [from, from + bytes) at once, where the kernel can.
void populatePages(void* from, std::size_t bytes);

// Requests handed to the thread one at a time, and their being served handed back: asked and
// settled by one thread, the owner's.
class PagePopulation {
public:
    // The thread ends with the object; a request under way is finished first.
    PagePopulation() = default;
    PagePopulation(const PagePopulation&) = delete;
    PagePopulation& operator=(const PagePopulation&) = delete;

    // Asks for the pages of [from, from + bytes) to be faulted in on the thread, and returns
    // true; returns false, asking nothing, while the request before is under way, or where no
    // thread can be started (the caller faults them in itself then, or later).
    bool request(char* from, std::size_t bytes);

    // Waits until no request is under way, before the block moves or goes.
    void settle();

private:
    struct Pages {
        char* from = nullptr;
        std::size_t bytes = 0;
    };

    void serve(const StopSignal& stop);

    HandOver<Pages> requests_{1};
    HandOver<bool> served_{1};
    bool underWay_ = false;
    bool unavailable_ = false;
    BackgroundWork work_;
};

#endif
