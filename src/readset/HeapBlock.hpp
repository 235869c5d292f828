// A growing array of plain values on the heap, as a vector is, but grown with realloc, which
// moves a large block by remapping its pages rather than copying them, and never zeroed: the
// held reads' bytes and entries live in two of them. It counts the values in use and those
// whose pages are in place, and gives its pages back on several threads when it goes.
#ifndef HEAP_BLOCK_HPP
#define HEAP_BLOCK_HPP

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "readset/ClearedOnMove.hpp"

// Gives back the pages of [block, block + bytes) on the task scheduler's threads, where there
// are enough of them for that to pay.
void dropPagesInParallel(void* block, std::size_t bytes);

template <typename T> class HeapBlock {
    static_assert(std::is_trivially_copyable_v<T>, "realloc moves the values as bytes");

public:
    HeapBlock() = default;
    ~HeapBlock() { release(); }
    // A move leaves the source empty; one onto a block gives its memory back first.
    HeapBlock(HeapBlock&& other) noexcept = default;
    HeapBlock& operator=(HeapBlock&& other) noexcept {
        if (this != &other) {
            release();
            extent_ = std::move(other.extent_);
        }
        return *this;
    }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;

    T* data() const { return extent_->data; }
    std::size_t used() const { return extent_->used; }
    std::size_t capacity() const { return extent_->capacity; }
    // The values from the start whose pages are in place, or on the way.
    std::size_t populated() const { return extent_->populated; }

    void use(std::size_t values) { extent_->used += values; }
    void forget() { extent_->used = 0; }
    void addPopulated(std::size_t values) { extent_->populated += values; }

    // Moves the values to a block of `capacity`; throws std::bad_alloc where there is none.
    void reallocate(std::size_t capacity) {
        void* grown = std::realloc(extent_->data, capacity * sizeof(T));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        extent_->data = static_cast<T*>(grown);
        extent_->capacity = capacity;
    }

    // Forgets the values and gives their memory back.
    void release() {
        dropPagesInParallel(extent_->data, extent_->populated * sizeof(T));
        std::free(extent_->data);
        extent_.value = Extent();
    }

private:
    struct Extent {
        T* data = nullptr;
        std::size_t used = 0;
        std::size_t capacity = 0;
        std::size_t populated = 0;
    };
    ClearedOnMove<Extent> extent_;
};

#endif
