// How far a merge of sorted runs has come, on the progress line.
#ifndef MERGE_PROGRESS_HPP
#define MERGE_PROGRESS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>

#include "readset/ProgressLines.hpp"
#include "readset/ProgressSink.hpp"
#include "readset/SortedReadStream.hpp"

// Reads merged between two updates of the progress line.
constexpr std::uint64_t mergeProgressInterval = std::uint64_t(1) << 20;

// Shows on the progress line of a terminal how many reads a merge has written, when asked to.
class MergeProgress {
public:
    MergeProgress(ProgressSink* sink, std::uint64_t total) : sink_(sink), total_(total) {}

    void step(std::uint64_t reads) {
        if (sink_ == nullptr) {
            return;
        }
        const std::uint64_t before = done_ / mergeProgressInterval;
        done_ += reads;
        if (done_ / mergeProgressInterval != before) {
            // Cut to the terminal's width, so that it never wraps onto a line of its own.
            const std::string line = fitToColumns("merging sorted runs: " + std::to_string(done_) +
                                                      " of " + std::to_string(total_) + " reads",
                                                  terminalColumns(STDERR_FILENO));
            shown_ = std::max(shown_, line.size());
            sink_->write("\r\r" + line);
        }
    }

    // Blanks the progress line again, so that what follows starts on a clean line.
    void end() {
        if (shown_ > 0) {
            sink_->write("\r" + std::string(shown_, ' ') + "\r");
            shown_ = 0;
        }
    }

private:
    ProgressSink* sink_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::size_t shown_ = 0; // the widest line shown
};

// The stream, showing on `sink` how many of its `total` reads have gone by.
std::unique_ptr<SortedReadStream> showingMergeProgress(std::unique_ptr<SortedReadStream> reads,
                                                       ProgressSink* sink, std::uint64_t total);

#endif
