/*
 * Compares two read vectors index by index and reports the first disagreement. Unequal sizes end
 * the comparison before any read is examined; otherwise the scan stops at the first unequal pair
 * and prints both reads through writeRead. Equal contents compare equal only if both vectors are
 * in the same order.
 */
#include "ReadSetComparison.hpp"

#include <cstddef>
#include <cstdint>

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
        // Unsigned, because where char is signed a byte such as 0xC3 would be negative, pass the
        // test below 0x20 and index outside hexDigits.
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

} // namespace

int compareReadSets(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    std::ostream& report, bool escapeControlBytes) {
    if (first.size() != second.size()) {
        report << "files have a different number of reads\n"
               << "file 1 has " << static_cast<std::uint64_t>(first.size()) << " reads\n"
               << "file 2 has " << static_cast<std::uint64_t>(second.size()) << " reads\n";
        return 1;
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        const std::string& a = first[i];
        const std::string& b = second[i];
        if (a.size() == b.size() && a.compare(b) == 0) {
            continue;
        }
        // The position counts from zero, so a difference in the very first pair is reported as
        // read 0.
        report << "files first differed at read " << static_cast<std::uint64_t>(i) << "\n";
        report << "file 1 had: ";
        writeRead(report, a, escapeControlBytes);
        report << "\n";
        report << "file 2 had: ";
        writeRead(report, b, escapeControlBytes);
        report << "\n";
        return 1;
    }
    return 0;
}
