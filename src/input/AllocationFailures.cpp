/*
 * Notes a failed operator new in a flag of the thread it happens on, so that the failure outlives
 * a swallowed std::bad_alloc.
 */
#include "AllocationFailures.hpp"

#include <new>

namespace {

thread_local bool allocationFailed = false;

void recordAllocationFailure() {
    allocationFailed = true;
    throw std::bad_alloc();
}

} // namespace

void noteAllocationFailures() {
    std::set_new_handler(recordAllocationFailure);
}

void clearAllocationFailures() {
    allocationFailed = false;
}

void throwIfAllocationFailed() {
    if (allocationFailed) {
        throw std::bad_alloc();
    }
}
