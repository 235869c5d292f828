#include "HeldReads.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include <tbb/parallel_sort.h>

namespace {

template <typename T> T* reallocate(T* block, std::size_t count) {
    void* grown = std::realloc(block, count * sizeof(T));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<T*>(grown);
}

std::size_t grownCapacity(std::size_t capacity, std::size_t needed, std::size_t least) {
    return std::max({needed, capacity + capacity / 2, least});
}

} // namespace

HeldReads::~HeldReads() {
    release();
}

HeldReads::HeldReads(HeldReads&& other) noexcept {
    *this = std::move(other);
}

HeldReads& HeldReads::operator=(HeldReads&& other) noexcept {
    if (this != &other) {
        release();
        std::swap(arena_, other.arena_);
        std::swap(arenaSize_, other.arenaSize_);
        std::swap(arenaCapacity_, other.arenaCapacity_);
        std::swap(entries_, other.entries_);
        std::swap(count_, other.count_);
        std::swap(entryCapacity_, other.entryCapacity_);
    }
    return *this;
}

void HeldReads::release() {
    std::free(arena_);
    std::free(entries_);
    arena_ = nullptr;
    entries_ = nullptr;
    arenaSize_ = arenaCapacity_ = count_ = entryCapacity_ = 0;
}

void HeldReads::throwReadTooLong() {
    throw std::length_error("a read of 4 GiB or more");
}

void HeldReads::grow(std::size_t recordSize) {
    if (arenaSize_ + recordSize > arenaCapacity_) {
        if (arenaSize_ + recordSize > maxArenaBytes) {
            throw std::length_error("more than 1 TiB of reads held at once");
        }
        const std::size_t capacity = std::min(
            grownCapacity(arenaCapacity_, arenaSize_ + recordSize, 1 << 16), maxArenaBytes);
        arena_ = reallocate(arena_, capacity);
        arenaCapacity_ = capacity;
    }
    if (count_ == entryCapacity_) {
        const std::size_t capacity = grownCapacity(entryCapacity_, count_ + 1, 1 << 12);
        entries_ = reallocate(entries_, capacity);
        entryCapacity_ = capacity;
    }
}

void HeldReads::sort() {
    const char* arena = arena_;
    auto byteOrder = [arena](const Entry& a, const Entry& b) {
        if (a.lead != b.lead) {
            return a.lead < b.lead;
        }
        const std::uint64_t aNext = a.tail >> offsetBits;
        const std::uint64_t bNext = b.tail >> offsetBits;
        if (aNext != bNext) {
            return aNext < bNext;
        }
        // Equal leading numbers: the reads agree on their first eleven bytes as far as both
        // reach, so the whole reads decide.
        std::uint32_t aLength;
        std::uint32_t bLength;
        const char* aRecord = arena + (a.tail & offsetMask);
        const char* bRecord = arena + (b.tail & offsetMask);
        std::memcpy(&aLength, aRecord, sizeof aLength);
        std::memcpy(&bLength, bRecord, sizeof bLength);
        const int order = std::memcmp(aRecord + sizeof aLength, bRecord + sizeof bLength,
                                      std::min(aLength, bLength));
        return order != 0 ? order < 0 : aLength < bLength;
    };
    tbb::parallel_sort(entries_, entries_ + count_, byteOrder);
}
