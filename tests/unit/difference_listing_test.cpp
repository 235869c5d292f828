// The difference listing: its escapes, and the table and report of the walk against a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

#include "VectorReadSets.hpp"
#include "answer/DifferenceListing.hpp"
#include "answer/EscapedRead.hpp"
#include "answer/ReadSetComparison.hpp"

namespace {

// The function under test appends to its target, so each call starts from an empty string.
std::string escaped(const std::string& read) {
    std::string to;
    appendEscapedRead(to, read, ReadEscapes::recoverable);
    return to;
}

// The inverse of the escapes, as a user of the table would write it.
std::string unescaped(const std::string& field) {
    std::string read;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            read += field[i];
            continue;
        }
        // at() throws if a field ends in a lone backslash, where an index would read past the last
        // character.
        const char kind = field.at(++i);
        if (kind == '\\') {
            read += '\\';
        } else if (kind == 't') {
            read += '\t';
        } else if (kind == 'r') {
            read += '\r';
        } else if (kind == 'x') {
            // Takes exactly two hex digits, so \x0a gives byte 10 and any digits after them stay
            // part of the read. The loop's own step passes the x, and the 2 added here passes the
            // digits.
            read += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            ADD_FAILURE() << "unknown escape \\" << kind;
        }
    }
    return read;
}

TEST(DifferenceListing, EscapesTheBytesThatWouldBreakALine) {
    struct Case {
        std::string byte;
        std::string shown;
    };
    // The cases sit on both sides of each limit: 0x1f is escaped and the space is not, ~ is kept
    // and 0x7f is escaped. Bytes from 0x80 up pass through unchanged.
    const std::vector<Case> cases = {
        {"\\", "\\\\"},   {"\t", "\\t"},     {"\r", "\\r"},     {std::string(1, '\0'), "\\x00"},
        {"\n", "\\x0a"},  {"\x1b", "\\x1b"}, {"\x1f", "\\x1f"}, {"\x7f", "\\x7f"},
        {" ", " "},       {"~", "~"},        {"x", "x"},        {"\x80", "\x80"},
        {"\xff", "\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped("A" + c.byte + "C"), "A" + c.shown + "C")
            << int(static_cast<unsigned char>(c.byte[0]));
    }
    // Escapes next to one another and to a backslash stay apart.
    EXPECT_EQ(escaped("\\t\t\\\\x01"), "\\\\t\\t\\\\\\\\x01");
}

TEST(DifferenceListing, EveryByteComesBackAndNoneBreaksTheLine) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) {
        every += static_cast<char>(byte);
    }
    // Backslashes before escapes: a read that merely looks escaped must come back as it was.
    every += "\\\\t\\x41\\";
    const std::string field = escaped(every);
    // The length 4 makes the zero byte one of the characters searched for.
    EXPECT_EQ(field.find_first_of(std::string("\t\n\r\0", 4)), std::string::npos);
    EXPECT_EQ(unescaped(field), every);
}

// Sorted reads held in a vector. With `smallBatches`, a batch holds one to three reads, so that
// runs of copies and stretches of agreeing reads cross batch ends everywhere.
class Reads : public SortedReadStream {
public:
    // Only a reference to the vector is kept, so the vector must outlive the stream and stay
    // unchanged while views into it are in use.
    Reads(const std::vector<std::string>& reads, bool smallBatches, unsigned seed)
        : reads_(reads), smallBatches_(smallBatches), random_(seed) {}
    bool next(std::string_view& read) override {
        if (next_ == reads_.size()) {
            return false;
        }
        read = reads_[next_++];
        return true;
    }
    bool fill(ReadBatch& batch, std::size_t bytes) override {
        if (!smallBatches_) {
            return SortedReadStream::fill(batch, bytes);
        }
        // Reads are packed end to end, and each entry of ends is the offset just past its read: A
        // and AC give the bytes AAC and the ends 1 and 3. An empty read repeats the end before it.
        batch.clear();
        for (unsigned n = 1 + random_() % 3; n > 0 && next_ < reads_.size(); --n) {
            const std::string& read = reads_[next_++];
            batch.bytes.insert(batch.bytes.end(), read.begin(), read.end());
            batch.ends.push_back(batch.bytes.size());
        }
        // At least one read is asked for, so the batch stays without reads only once the vector is
        // used up.
        return batch.size() > 0;
    }

private:
    const std::vector<std::string>& reads_;
    const bool smallBatches_;
    std::mt19937 random_;
    std::size_t next_ = 0;
};

// Reads in binary mode, so the bytes are compared as they were written. An empty file gives an
// empty string.
std::string fileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The totals stand apart from the report because the comparison prints them only when it has a
// listing. A walked answer leaves them empty and holds them inside its report.
struct Answer {
    int status;
    std::string report;
    std::string table;
    std::string totals; // the two lines after the report
};

// What the walk must give, worked out from the two sorted lists directly.
Answer modelAnswer(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    // The table has its header line even when no read differs.
    Answer answer{0, "", "read\tfile1\tfile2\n", ""};
    // Different sizes are reported before any content is looked at, and no first difference is
    // named then.
    if (first.size() != second.size()) {
        answer.report = "files have a different number of reads\nfile 1 has " +
                        std::to_string(first.size()) + " reads\nfile 2 has " +
                        std::to_string(second.size()) + " reads\n";
    } else {
        // Equal sizes keep mismatch from running past the end of the second list. The position
        // counts from 0: A, A, C against A, C, G differ first at read 1, with A in file 1 and C in
        // file 2.
        const auto where = std::mismatch(first.begin(), first.end(), second.begin());
        if (where.first != first.end()) {
            answer.report =
                "files first differed at read " + std::to_string(where.first - first.begin()) +
                "\nfile 1 had: " + *where.first + "\nfile 2 had: " + *where.second + "\n";
        }
    }
    // The map iterates in byte order of the reads, the order of the sorted inputs, so its rows can
    // be compared with the table as text.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counts;
    for (const auto& read : first) {
        ++counts[read].first;
    }
    for (const auto& read : second) {
        ++counts[read].second;
    }
    std::uint64_t lost = 0;
    std::uint64_t gained = 0;
    for (const auto& [read, count] : counts) {
        // For A, A, C against A, C, G the rows are A with 2 and 1 and G with 0 and 1. C has one
        // copy on each side and gets no row. One read is lost and one gained.
        if (count.first != count.second) {
            answer.table += escaped(read) + "\t" + std::to_string(count.first) + "\t" +
                            std::to_string(count.second) + "\n";
            // The counts are unsigned, so the larger side is tested before subtracting; otherwise
            // the difference would wrap round to a huge number.
            lost += count.first > count.second ? count.first - count.second : 0;
            gained += count.second > count.first ? count.second - count.first : 0;
        }
    }
    // Two sorted lists that differ in size or at some position always leave a report, so an empty
    // one means equal lists, status 0 and no totals.
    if (!answer.report.empty()) {
        answer.status = 1;
        answer.totals = "file 1 has " + std::to_string(lost) + " reads that file 2 lacks\n" +
                        "file 2 has " + std::to_string(gained) + " reads that file 1 lacks\n";
    }
    return answer;
}

class ListingFile {
public:
    ListingFile() {
        // mkstemp writes the chosen name into this array, so it has to be a writable copy and not
        // a pointer to a literal.
        char pattern[] = "/tmp/cc-listing-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) {
            ::close(fd);
        }
        path_ = pattern;
    }
    ~ListingFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

Answer walkedAnswer(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    bool smallBatches) {
    // Declared before the listing, so it is destroyed after it and the path is removed last.
    const ListingFile file;
    std::ostringstream report;
    // The two sides get different seeds, so their small batches end at different places and the
    // walk has to handle batches that do not line up.
    Reads a(first, smallBatches, 1);
    Reads b(second, smallBatches, 2);
    DifferenceListing listing(file.path());
    const int status = compareReadSets({first.size(), a}, {second.size(), b},
                                       ComparisonOutput{report, false, &listing});
    // The listing is still alive when the file is read, so the whole table must have reached the
    // file by the time compareReadSets returns.
    return Answer{status, report.str(), fileContent(file.path()), ""};
}

// Runs one pair of sorted lists three ways, with a listing in whole and in small batches and then
// without a listing, and holds each to the same model.
void expectModelAnswer(const std::vector<std::string>& first,
                       const std::vector<std::string>& second, const std::string& name) {
    const Answer expected = modelAnswer(first, second);
    for (const bool smallBatches : {false, true}) {
        const Answer walked = walkedAnswer(first, second, smallBatches);
        const std::string how = name + (smallBatches ? ", small batches" : ", one batch");
        EXPECT_EQ(walked.status, expected.status) << how;
        EXPECT_EQ(walked.report, expected.report + expected.totals) << how;
        EXPECT_EQ(walked.table, expected.table) << how;
    }
    // Without the listing the report stops at the first disagreement, word for word the same.
    std::ostringstream plain;
    // This is the overload for vectors, which passes no listing, so the totals are not expected in
    // its report.
    EXPECT_EQ(compareReadSets(first, second, plain, false), expected.status) << name;
    EXPECT_EQ(plain.str(), expected.report) << name;
}

TEST(DifferenceListing, WalkMatchesTheModelOnChosenCases) {
    struct Case {
        const char* name;
        std::vector<std::string> first;
        std::vector<std::string> second;
    };
    // An empty read that is in file 1 only gives a row whose first field is empty. In the prefix
    // case AC sorts before ACG, so they are two separate rows and not copies of one read.
    const std::vector<Case> cases = {
        {"both empty", {}, {}},
        {"agree with repeats", {"A", "A", "C"}, {"A", "A", "C"}},
        {"first empty", {}, {"A", "A"}},
        {"second empty", {"A", "C"}, {}},
        {"extra copy at the end of file 1", {"A", "C", "C"}, {"A", "C"}},
        {"more copies first, then a read only in 2", {"A", "A", "C"}, {"A", "C", "G"}},
        {"fewer copies first", {"A", "C", "C"}, {"A", "A", "C"}},
        {"more copies of the last read", {"A", "C", "C"}, {"A", "C", "G"}},
        {"read only in 1 sorts first", {"A", "C"}, {"C", "G"}},
        {"empty read is a read", {"", "A"}, {"A", "A"}},
        {"prefix", {"AC", "G"}, {"ACG", "G"}},
        {"every line", {"A", "A", "A", "C"}, {"A", "C", "C", "G"}},
    };
    for (const auto& c : cases) {
        expectModelAnswer(c.first, c.second, c.name);
    }
}

// Few distinct short reads, so that repeats, shared prefixes and reads with different counts on
// the two sides come up all the time.
TEST(DifferenceListing, WalkMatchesTheModelOnRandomReadSets) {
    std::mt19937 random(20261220);
    const std::vector<std::string> pool = {"", "A", "AA", "AAC", "AC", "ACA", "C", "CA", "CC"};
    auto randomRead = [&] { return pool[random() % pool.size()]; };
    for (int round = 0; round < 1500; ++round) {
        std::vector<std::string> first(random() % 12);
        std::generate(first.begin(), first.end(), randomRead);
        // Even rounds keep the size and replace up to two reads, each perhaps by the same read
        // again, so equal lists occur too. Odd rounds draw a second list of its own, with 0 to 11
        // reads.
        std::vector<std::string> second = first;
        if (round % 2 == 0) {
            // The same number of reads, some of them replaced: the first-difference report.
            for (unsigned changes = random() % 3; changes > 0 && !second.empty(); --changes) {
                second[random() % second.size()] = randomRead();
            }
        } else {
            second.resize(random() % 12);
            std::generate(second.begin(), second.end(), randomRead);
        }
        // Both the walk and the model's mismatch rely on sorted lists, and the replacements above
        // land anywhere, so sorting comes last.
        std::sort(first.begin(), first.end());
        std::sort(second.begin(), second.end());
        expectModelAnswer(first, second, "round " + std::to_string(round));
        // Stops at the first failing round, whose number is in the messages, instead of repeating
        // the failure in later rounds.
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace
