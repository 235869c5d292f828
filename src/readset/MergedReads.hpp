// A k-way merge, on a binary heap, of sorted streams: their reads in order, as of sorted runs.
// Records are merged as records of their fields are ordered (canonical::compareRecords).
#ifndef MERGED_READS_HPP
#define MERGED_READS_HPP

#include <cstddef>
#include <memory>
#include <vector>

#include "readset/CanonicalRead.hpp"
#include "readset/SortedReadStream.hpp"

class MergedReads : public SortedReadStream {
public:
    MergedReads(std::vector<std::unique_ptr<SortedReadStream>> sources, RecordFields fields = {});

    bool next(std::string_view& read) override;

private:
    struct Head {
        std::string_view read;
        std::size_t source;
    };
    void siftDown();
    bool less(std::string_view a, std::string_view b) const {
        return canonical::recordLess(a, b, fields_);
    }

    std::vector<std::unique_ptr<SortedReadStream>> sources_;
    std::vector<Head> heap_; // smallest read on top
    bool started_ = false;
    RecordFields fields_;
};

#endif
