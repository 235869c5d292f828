// The held reads as one more sorted stream, so that spilling, merging and the final
// walk take them as they take a run.
#ifndef HELD_READS_CURSOR_HPP
#define HELD_READS_CURSOR_HPP

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "readset/HeldReads.hpp"
#include "readset/SortedReadStream.hpp"

// The held reads, once sorted, as a stream.
class HeldReadsCursor : public SortedReadStream {
public:
    explicit HeldReadsCursor(const HeldReads& held) : held_(held) {}

    bool next(std::string_view& read) override {
        if (next_ == held_.count()) {
            return false;
        }
        // The sorted entries point all over the block; asking for reads ahead of time lets
        // their cache misses overlap.
        held_.prefetch(next_ + 16);
        read = held_.read(next_++, buffer_);
        return true;
    }

    // Gathers the reads on all cores, since each is a cache miss of its own.
    bool fill(ReadBatch& batch, std::size_t bytes) override;

    HeldAhead heldAhead() const override { return HeldAhead{&held_, next_}; }
    void skip(std::size_t reads) override { next_ += std::min(reads, held_.count() - next_); }

private:
    const HeldReads& held_;
    std::size_t next_ = 0;
    std::string buffer_; // of the read that next() gave
};

#endif
