// A k-way merge, on a tree of losers, of sorted streams: their reads in order, as of sorted runs.
// Records are merged as records of their fields are ordered (canonical::compareRecords).
#ifndef MERGED_READS_HPP
#define MERGED_READS_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "readset/CanonicalRead.hpp"
#include "readset/SortedReadStream.hpp"

// The reads of a merge from key `from` on and up to key `below`, where given: a range of them.
struct MergedRange {
    const std::string* from = nullptr;
    const std::string* below = nullptr;
};

class MergedReads : public SortedReadStream {
public:
    MergedReads(std::vector<std::unique_ptr<SortedReadStream>> sources, RecordFields fields = {},
                MergedRange range = {});

    bool next(std::string_view& read) override;

private:
    struct Head {
        std::string_view read;
        bool ended = false;
    };
    // Whether the head of source a goes out before that of source b; an ended source never
    // does.
    bool before(std::size_t a, std::size_t b) const {
        const Head& x = heads_[a];
        const Head& y = heads_[b];
        return !x.ended && (y.ended || canonical::recordLess(x.read, y.read, fields_));
    }
    void start();
    void replay(std::size_t source);

    std::vector<std::unique_ptr<SortedReadStream>> sources_;
    std::vector<Head> heads_;
    // The inner nodes of the tree, 1 to k - 1, each holding the source that lost the match
    // there; the leaves, k to 2k - 1, are the sources. A source that moves on replays only the
    // matches on its path, one comparison a level, where a heap's sift takes two.
    std::vector<std::size_t> losers_;
    std::size_t winner_ = 0;
    bool started_ = false;
    RecordFields fields_;
    MergedRange range_;
    bool beyondRange_ = false; // a read at or after its end has come
};

#endif
