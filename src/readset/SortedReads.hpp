// A stream of reads in byte order: held reads after their sort, a sorted run on disk, or the
// merge of several of these.
#ifndef SORTED_READS_HPP
#define SORTED_READS_HPP

#include <string_view>

class SortedReads {
public:
    virtual ~SortedReads() = default;
    // Sets `read` to the next read (valid until the next call) and returns true, or returns
    // false at the end.
    virtual bool next(std::string_view& read) = 0;
};

#endif
