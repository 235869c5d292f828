// How far a merge of sorted runs has come, on the progress line.
#ifndef MERGE_PROGRESS_HPP
#define MERGE_PROGRESS_HPP

#include <cstdint>
#include <memory>
#include <string>

#include "readset/ProgressSink.hpp"
#include "readset/SortedReadStream.hpp"

// Reads merged between two updates of the progress line.
constexpr std::uint64_t mergeProgressInterval = std::uint64_t(1) << 20;

// Shows on the progress line how many reads a merge has written, when asked to.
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
            shown_ = true;
            sink_->write("\r\rmerging sorted runs: " + std::to_string(done_) + " of " +
                         std::to_string(total_) + " reads");
        }
    }

    // Blanks the progress line again, so that what follows starts on a clean line.
    void end() {
        if (shown_) {
            sink_->write("\r" + std::string(80, ' ') + "\r");
            shown_ = false;
        }
    }

private:
    ProgressSink* sink_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool shown_ = false;
};

// The stream, showing on `sink` how many of its `total` reads have gone by.
std::unique_ptr<SortedReadStream> showingMergeProgress(std::unique_ptr<SortedReadStream> reads,
                                                       ProgressSink* sink, std::uint64_t total);

#endif
