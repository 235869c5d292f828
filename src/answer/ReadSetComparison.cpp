#include "ReadSetComparison.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "DifferenceListing.hpp"

namespace {

void writeRead(std::ostream& report, std::string_view read, bool escapeControlBytes) {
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

// A sorted stream taken a distinct read at a time, with the number of its copies.
class DistinctReads {
public:
    explicit DistinctReads(SortedReads& reads) : reads_(reads) { ahead_ = reads_.next(next_); }

    // Moves to the next distinct read; false at the end.
    bool advance() {
        if (!ahead_) {
            return false;
        }
        value_.assign(next_.data(), next_.size());
        count_ = 1;
        while ((ahead_ = reads_.next(next_)) && next_ == std::string_view(value_)) {
            ++count_;
        }
        return true;
    }

    std::string_view value() const { return value_; }
    std::uint64_t count() const { return count_; }

private:
    SortedReads& reads_;
    std::string_view next_;
    bool ahead_;
    std::string value_;
    std::uint64_t count_ = 0;
};

class VectorReads : public SortedReads {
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

void reportFirstDifference(const ComparisonOutput& output, std::uint64_t position,
                           std::string_view first, std::string_view second) {
    output.report << "files first differed at read " << position << "\n";
    output.report << "file 1 had: ";
    writeRead(output.report, first, output.escapeControlBytes);
    output.report << "\n";
    output.report << "file 2 had: ";
    writeRead(output.report, second, output.escapeControlBytes);
    output.report << "\n";
}

} // namespace

int compareReadSets(ReadSetStream first, ReadSetStream second, const ComparisonOutput& output) {
    bool reported = false;
    if (first.count != second.count) {
        output.report << "files have a different number of reads\n"
                      << "file 1 has " << first.count << " reads\n"
                      << "file 2 has " << second.count << " reads\n";
        if (output.listing == nullptr) {
            return 1;
        }
        reported = true;
    }
    // A merge join of the two distinct-read streams. While the reads agree, both sorted read
    // sets stand at the same position; the first read whose counts differ marks the first
    // position at which they differ.
    DistinctReads a(first.reads);
    DistinctReads b(second.reads);
    bool inA = a.advance();
    bool inB = b.advance();
    std::uint64_t position = 0;
    while (inA || inB) {
        const int order = !inA ? 1 : !inB ? -1 : a.value().compare(b.value());
        const std::uint64_t countA = order <= 0 ? a.count() : 0;
        const std::uint64_t countB = order >= 0 ? b.count() : 0;
        if (countA == countB) {
            position += countA;
            inA = a.advance();
            inB = b.advance();
            continue;
        }
        if (output.listing != nullptr) {
            output.listing->add(order <= 0 ? a.value() : b.value(), countA, countB);
        }
        if (!reported) {
            reported = true;
            if (order != 0) {
                // Equal counts of reads: a read missing from one side has a read standing in
                // its place on the other.
                reportFirstDifference(output, position, a.value(), b.value());
            } else {
                // The side with fewer copies goes on to its next read.
                const std::string same(a.value());
                inA = a.advance();
                inB = b.advance();
                position += std::min(countA, countB);
                if (countA > countB) {
                    reportFirstDifference(output, position, same, b.value());
                } else {
                    reportFirstDifference(output, position, a.value(), same);
                }
                if (output.listing == nullptr) {
                    return 1;
                }
                continue;
            }
            if (output.listing == nullptr) {
                return 1;
            }
        }
        if (order <= 0) {
            inA = a.advance();
        }
        if (order >= 0) {
            inB = b.advance();
        }
    }
    if (output.listing != nullptr) {
        output.listing->finish();
        if (reported) {
            output.report << "file 1 has " << output.listing->onlyInFirst()
                          << " reads that file 2 lacks\n"
                          << "file 2 has " << output.listing->onlyInSecond()
                          << " reads that file 1 lacks\n";
        }
    }
    return reported ? 1 : 0;
}

int compareReadSets(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    std::ostream& report, bool escapeControlBytes) {
    VectorReads a(first);
    VectorReads b(second);
    return compareReadSets({first.size(), a}, {second.size(), b},
                           ComparisonOutput{report, escapeControlBytes, nullptr});
}
