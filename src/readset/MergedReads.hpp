// Reads in order from several sorted streams at once: the k-way merge of sorted runs. Streams of
// records with qualities are merged in their order (bases, then qualities).
#ifndef MERGED_READS_HPP
#define MERGED_READS_HPP

#include <cstddef>
#include <memory>
#include <vector>

#include "readset/CanonicalRead.hpp"
#include "readset/SortedReadStream.hpp"

class MergedReads : public SortedReadStream {
public:
    MergedReads(std::vector<std::unique_ptr<SortedReadStream>> sources, bool qualities = false);

    bool next(std::string_view& read) override;

private:
    struct Head {
        std::string_view read;
        std::size_t source;
    };
    void siftDown();
    bool less(std::string_view a, std::string_view b) const {
        return canonical::recordLess(a, b, qualities_);
    }

    std::vector<std::unique_ptr<SortedReadStream>> sources_;
    std::vector<Head> heap_; // smallest read on top
    bool started_ = false;
    bool qualities_;
};

#endif
