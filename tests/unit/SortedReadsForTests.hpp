// What several tests of sorted reads make and take: reads held and sorted, and every read a
// stream gives.
#ifndef SORTED_READS_FOR_TESTS_HPP
#define SORTED_READS_FOR_TESTS_HPP

#include <string>
#include <string_view>
#include <vector>

#include "readset/HeldReads.hpp"
#include "readset/SortedReadStream.hpp"

inline HeldReads heldSorted(const std::vector<std::string>& reads) {
    HeldReads held;
    for (const std::string& read : reads) {
        held.appendCanonicalForm(read);
    }
    held.sort();
    return held;
}

inline std::vector<std::string> readAll(SortedReadStream& reads) {
    std::vector<std::string> all;
    std::string_view read;
    while (reads.next(read)) {
        all.emplace_back(read);
    }
    return all;
}

#endif
