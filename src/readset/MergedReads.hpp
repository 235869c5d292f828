// Reads in byte order from several sorted streams at once: the k-way merge of sorted runs.
#ifndef MERGED_READS_HPP
#define MERGED_READS_HPP

#include <cstddef>
#include <memory>
#include <vector>

#include "HeldReads.hpp"
#include "SortedReads.hpp"

// The held reads, once sorted, as a stream.
class HeldReadsCursor : public SortedReads {
public:
    explicit HeldReadsCursor(const HeldReads& held) : held_(held) {}

    bool next(std::string_view& read) override {
        if (next_ == held_.count()) {
            return false;
        }
        // The sorted entries point all over the block; asking for reads ahead of time lets
        // their cache misses overlap.
        held_.prefetch(next_ + 16);
        read = held_.read(next_++);
        return true;
    }

    // Gathers the reads on all cores, since each is a cache miss of its own.
    bool fill(ReadBatch& batch, std::size_t bytes) override;

private:
    const HeldReads& held_;
    std::size_t next_ = 0;
};

class MergedReads : public SortedReads {
public:
    explicit MergedReads(std::vector<std::unique_ptr<SortedReads>> sources);

    bool next(std::string_view& read) override;

private:
    struct Head {
        std::string_view read;
        std::size_t source;
    };
    void siftDown();

    std::vector<std::unique_ptr<SortedReads>> sources_;
    std::vector<Head> heap_; // smallest read on top
    bool started_ = false;
};

#endif
