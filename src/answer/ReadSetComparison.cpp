#include "ReadSetComparison.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace {

void writeRead(std::ostream& report, const std::string& read, bool escapeControlBytes) {
    if (!escapeControlBytes) {
        report.write(read.data(), static_cast<std::streamsize>(read.size()));
        return;
    }
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(read.size());
    for (const char c : read) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += hexDigits[byte >> 4];
            shown += hexDigits[byte & 0xF];
        } else {
            shown += c;
        }
    }
    report << shown;
}

bool sameEntry(const std::string& a, const std::string& b) {
    return a.size() == b.size() && a.compare(b) == 0;
}

// The lowest position where two read sets of equal size differ, or their size when none does.
// The entries lie scattered over the heap, so walking them is bound by memory latency; the
// walk is shared out over the worker threads, and the lowest difference any of them finds wins.
std::size_t firstDifference(const std::vector<std::string>& first,
                            const std::vector<std::string>& second) {
    const std::size_t none = first.size();
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, first.size(), 4096), none,
        [&](const tbb::blocked_range<std::size_t>& range, std::size_t lowest) {
            for (std::size_t i = range.begin(); i < range.end() && i < lowest; ++i) {
                if (!sameEntry(first[i], second[i])) {
                    return i;
                }
            }
            return lowest;
        },
        [](std::size_t a, std::size_t b) { return std::min(a, b); });
}

} // namespace

int compareReadSets(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    std::ostream& report, bool escapeControlBytes) {
    if (first.size() != second.size()) {
        report << "files have a different number of reads\n"
               << "file 1 has " << static_cast<std::uint64_t>(first.size()) << " reads\n"
               << "file 2 has " << static_cast<std::uint64_t>(second.size()) << " reads\n";
        return 1;
    }
    const std::size_t i = firstDifference(first, second);
    if (i == first.size()) {
        return 0;
    }
    report << "files first differed at read " << static_cast<std::uint64_t>(i) << "\n";
    report << "file 1 had: ";
    writeRead(report, first[i], escapeControlBytes);
    report << "\n";
    report << "file 2 had: ";
    writeRead(report, second[i], escapeControlBytes);
    report << "\n";
    return 1;
}
