/*
 * Checks the text of a progress display at two levels. The first two tests compare the functions
 * that build an input's line and cut it to a width with tables of expected strings. The last two
 * run a whole ProgressLines against a captured std::cerr and compare each byte, carriage returns
 * and padding included. There the object lives in an inner block, so that what its destructor
 * writes is captured before the comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "readset/ProgressLines.hpp"

namespace {

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

TEST(ProgressLines, AnInputsLineTellsHowFarItsFileHasBeenRead) {
    struct Case {
        const char* name;
        InputProgress input;
        int number;
        std::string line;
    };
    // One value fills both clocks, as if the current file were the input's first; a position whose
    // second number is 0 has no known size, as for a pipe.
    const auto reading = [](std::uint64_t reads, ReadPosition at, double seconds,
                            std::uint64_t readsBefore = 0) {
        InputProgress input;
        input.name = "a.fq.gz";
        input.readsBefore = readsBefore;
        input.reads = reads;
        input.position = at;
        input.secondsInFile = seconds;
        input.secondsInInput = seconds;
        return input;
    };
    InputProgress ended = reading(7, {0, 0}, 3, 5);
    ended.ended = true;
    // Half of 1024 MiB in 4 s is 128 MiB/s, which leaves 512 MiB or 4 s. A position past the size
    // is cut to it, so 300 of 200 shows 200 B and 100%. The pipe's rate counts earlier files too:
    // (1000 + 3000) reads in 2 s are 2000 reads/s.
    const std::vector<Case> cases = {
        {"half of a file in 4 s", reading(500, {512 * MiB, 1024 * MiB}, 4), 1,
         "input 1: 50%, 0:04 left, 128.0 MiB/s, 512.0 MiB of 1.0 GiB, 500 reads, 'a.fq.gz'"},
        {"too soon for a rate", reading(10, {100, 4000}, 0.1), 2,
         "input 2: 2%, 100 B of 3.9 KiB, 10 reads, 'a.fq.gz'"},
        {"hours left", reading(1, {MiB, 3601 * MiB}, 1), 1,
         "input 1: 0%, 1:00:00 left, 1.0 MiB/s, 1.0 MiB of 3.5 GiB, 1 reads, 'a.fq.gz'"},
        {"more read than the size said", reading(9, {300, 200}, 1), 1,
         "input 1: 100%, 0:00 left, 200 B/s, 200 B of 200 B, 9 reads, 'a.fq.gz'"},
        {"a pipe: reads and their rate", reading(3000, {5000, 0}, 2, 1000), 2,
         "input 2: 2000 reads/s, 4000 reads, 'a.fq.gz'"},
        {"a pipe before its first read", reading(0, {0, 0}, 5), 2, "input 2: 0 reads, 'a.fq.gz'"},
        {"an earlier file's reads count", reading(0, {0, 100}, 0, 42), 1,
         "input 1: 0%, 0 B of 100 B, 42 reads, 'a.fq.gz'"},
        {"the end: the input's reads", ended, 1, "input 1: done, 12 reads"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progressLineText(c.input, c.number), c.line) << c.name;
    }
}

TEST(ProgressLines, ALineIsCutShortOfTheTerminalsLastColumnAndCannotMoveTheCursor) {
    struct Case {
        const char* name;
        std::string line;
        std::size_t columns;
        std::string fitted;
    };
    // A width of 6 leaves 5 characters, but one is kept even at width 0. Each control byte becomes
    // one '?', so the line's length in columns stays the same.
    const std::vector<Case> cases = {
        {"short enough", "input 1: 3 reads", 80, "input 1: 3 reads"},
        {"one column short of the width", "abcdef", 6, "abcde"},
        {"cut", "input 1: 12%, 'long-name.fq'", 12, "input 1: 12"},
        {"control bytes",
         "a\x1b[2J\x07\r\n\x7f"
         "b",
         80, "a?[2J????b"},
        {"a UTF-8 character is one column, never split", "\xc3\xa9t\xc3\xa9\xe2\x80\xa6x", 4,
         "\xc3\xa9t\xc3\xa9"},
        {"no room at all", "abc", 0, "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitToColumns(c.line, c.columns), c.fitted) << c.name;
    }
}

} // namespace

// What the lines write to standard error, which is no terminal here: 80 columns.
class CapturedStandardError {
public:
    CapturedStandardError() : before_(std::cerr.rdbuf(text_.rdbuf())) {}
    // Must run before text_ is destroyed, or std::cerr would keep a dangling buffer.
    ~CapturedStandardError() { std::cerr.rdbuf(before_); }
    std::string text() const { return text_.str(); }

private:
    // Declared before before_, whose initialiser already uses this buffer.
    std::ostringstream text_;
    std::streambuf* before_;
};

TEST(ProgressLines, AnInputReadWholeLeavesItsCountAboveTheLiveLineAndTheHeldTextComesLast) {
    CapturedStandardError err;
    {
        ProgressLines lines({"a.fq", "-"});
        // Nothing read yet of either, so that no rate is shown, however long this takes.
        lines.update(0, 4096, {0, 100});
        lines.write("sorting the reads\n");
        lines.endReading(0, 5000);
        lines.endReading(1, 7);
        lines.write("merging\n");
    }
    // Of 80 columns, each of two inputs has 38, beside the separator and the last column.
    const std::string half = "input 1: 0%, 0 B of 100 B, 4096 reads, | input 2: 0 reads, '-'";
    const std::string done1 = "input 1: done, 5000 reads";
    const std::string live2 = "input 2: 0 reads, '-'";
    const std::string done2 = "input 2: done, 7 reads";
    // Each redraw blanks what is left of the longest line before it.
    const auto blank = [](const std::string& line, const std::string& longest) {
        // The longest line must be no shorter than this one, or the unsigned difference wraps;
        // here 62 - 25 gives 37 blanks.
        return line + std::string(longest.size() - line.size(), ' ');
    };
    // After the line end the padding starts afresh: done2, 22 characters, covers the 21 of live2
    // without blanks.
    EXPECT_EQ(err.text(), "\r" + half + "\r" + blank(done1, half) + "\n\r" + live2 + "\r" + done2 +
                              "\nsorting the reads\nmerging\n");
}

// A failed run leaves the line with a line end, and the text held back after it.
TEST(ProgressLines, LinesLeftLiveAreEndedWithALineEnd) {
    CapturedStandardError err;
    {
        ProgressLines lines({"a.fq"});
        lines.startFile(0, "b.fq");
        lines.write("sorting the reads\n");
    }
    // The input never ends, so the line end and the held text come from the destructor.
    EXPECT_EQ(err.text(), "\rinput 1: 0 reads, 'b.fq'\nsorting the reads\n");
}
