// Read sets held as sorted vectors, for tests of the comparison that want no files.
#ifndef VECTOR_READ_SETS_HPP
#define VECTOR_READ_SETS_HPP

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "answer/ReadSetComparison.hpp"
#include "readset/SortedReadStream.hpp"

class VectorReads : public SortedReadStream {
public:
    explicit VectorReads(const std::vector<std::string>& reads) : reads_(reads) {}

    bool next(std::string_view& read) override {
        if (next_ == reads_.size()) {
            return false;
        }
        read = reads_[next_++];
        return true;
    }

private:
    const std::vector<std::string>& reads_;
    std::size_t next_ = 0;
};

// The comparison of two sorted vectors, without a listing.
inline int compareReadSets(const std::vector<std::string>& first,
                           const std::vector<std::string>& second, std::ostream& report,
                           bool terminal) {
    VectorReads a(first);
    VectorReads b(second);
    return compareReadSets({first.size(), a}, {second.size(), b},
                           ComparisonOutput{report, terminal, nullptr});
}

#endif
