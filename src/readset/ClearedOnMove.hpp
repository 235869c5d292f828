// A plain record that a move takes along and leaves cleared behind, as a moved-from vector is
// left empty: the bookkeeping of an owner whose moves the compiler writes, so that what it
// leaves behind holds nothing, whatever fields the record comes to have.
#ifndef CLEARED_ON_MOVE_HPP
#define CLEARED_ON_MOVE_HPP

#include <utility>

template <typename T> struct ClearedOnMove {
    T value{};

    ClearedOnMove() = default;
    ClearedOnMove(ClearedOnMove&& other) noexcept : value(std::exchange(other.value, T())) {}
    ClearedOnMove& operator=(ClearedOnMove&& other) noexcept {
        value = std::exchange(other.value, T());
        return *this;
    }
    ClearedOnMove(const ClearedOnMove&) = delete;
    ClearedOnMove& operator=(const ClearedOnMove&) = delete;

    T* operator->() { return &value; }
    const T* operator->() const { return &value; }
};

#endif
