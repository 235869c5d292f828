// The live progress of the loads on a terminal: for each input, how far into the file being
// read the reading has come and how fast, and at the end how many reads the input held. The
// inputs load at once, so the one live line, rewritten in place with a carriage return alone,
// holds each input still being read in its share of the terminal's width; an input read whole
// leaves its final line standing above it. No line reaches the terminal's last column, so none
// wraps, and no escape sequence is written, so no terminal can take one amiss.
#ifndef PROGRESS_LINES_HPP
#define PROGRESS_LINES_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "input/ReadBatches.hpp"

// What one input's line tells.
struct InputProgress {
    std::string name;              // of the file being read
    std::uint64_t readsBefore = 0; // in the input's files before it
    std::uint64_t reads = 0;       // of the file being read
    ReadPosition position;         // in it
    double secondsInFile = 0;      // since it was opened
    double secondsInInput = 0;     // since the input's first file was
    bool ended = false;            // the input has been read whole
};

// The line of input `number` (1 or 2), before it is cut to its columns: while a regular file is
// read, the percentage, the time left, the rate and its bytes read of its size; of a stream, the
// reads so far and their rate; then the reads so far and the file's name. At the end, the
// reads of the input.
std::string progressLineText(const InputProgress& input, int number);

// The line as it fits in `columns`, one column short of them, so that the terminal never wraps
// it: bytes below 0x20 and 0x7F stand as '?', so that a file's name cannot move the cursor, and
// a UTF-8 character counts as one column.
std::string fitToColumns(const std::string& line, std::size_t columns);

// The columns a line of text takes on a terminal, a UTF-8 character as one.
std::size_t columnsOf(const std::string& line);

// The columns of the terminal on `fd`; 80 where it tells none.
std::size_t terminalColumns(int fd);

class ProgressLines {
public:
    // Lines for inputs whose first files are `names`, drawn on standard error.
    explicit ProgressLines(const std::vector<std::string>& names);
    // Where the line was still live, as when a load failed: the cursor goes below it, so that
    // the report of the failure begins on a line of its own.
    ~ProgressLines();
    ProgressLines(const ProgressLines&) = delete;
    ProgressLines& operator=(const ProgressLines&) = delete;

    // The input goes on to a file of its own: its line names it, its reads so far stay counted.
    void startFile(std::size_t input, const std::string& name);
    // The reading of the input's file has come this far: drawn where it is the file's first
    // batch, or where the line was not drawn just before.
    void update(std::size_t input, std::uint64_t reads, ReadPosition position);
    // The input has been read whole, `reads` in all: its final line is left standing. Once
    // every input has been, the text held back follows.
    void endReading(std::size_t input, std::uint64_t reads);
    // Text of the phases after the reading (sorting, merging): held back while the line is
    // live, so that it cannot break it.
    void write(const std::string& text);

private:
    struct Input {
        InputProgress shown;
        std::chrono::steady_clock::time_point inputStarted;
        std::chrono::steady_clock::time_point fileStarted;
    };
    void draw(std::chrono::steady_clock::time_point now);
    // Overwrites the live line with `text`, blanking what is left of the one before.
    void replaceLine(const std::string& text);

    std::mutex mutex_;
    std::vector<Input> inputs_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::size_t drawnColumns_ = 0; // of the live line as it stands
    bool closed_ = false;
    std::string held_;
};

#endif
