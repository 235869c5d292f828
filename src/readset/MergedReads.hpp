// Reads in byte order from several sorted streams at once: the k-way merge of sorted runs.
#ifndef MERGED_READS_HPP
#define MERGED_READS_HPP

#include <cstddef>
#include <memory>
#include <vector>

#include "readset/SortedReadStream.hpp"

class MergedReads : public SortedReadStream {
public:
    explicit MergedReads(std::vector<std::unique_ptr<SortedReadStream>> sources);

    bool next(std::string_view& read) override;

private:
    struct Head {
        std::string_view read;
        std::size_t source;
    };
    void siftDown();

    std::vector<std::unique_ptr<SortedReadStream>> sources_;
    std::vector<Head> heap_; // smallest read on top
    bool started_ = false;
};

#endif
