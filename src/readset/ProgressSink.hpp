// Progress text on standard error.
#ifndef PROGRESS_SINK_HPP
#define PROGRESS_SINK_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/FileErrors.hpp"
#include "input/ReadBatches.hpp"
#include "readset/ProgressLines.hpp"

// How the progress of a run is shown: as text, which a file or a pipe keeps as it is written;
// on a terminal, on live lines; or not at all.
enum class ProgressView { text, live, none };

// Where a load's progress goes: as text straight to standard error, or held back until
// released, so that a load running ahead of its turn writes nothing out of order; on a
// terminal, to the input's live line instead; or nowhere (--quiet).
class ProgressSink {
public:
    explicit ProgressSink(bool heldBack = false) : heldBack_(heldBack) {}
    // Live, as input `input` of `lines`.
    ProgressSink(ProgressView view, bool heldBack, ProgressLines* lines, std::size_t input)
        : heldBack_(heldBack), silent_(view == ProgressView::none),
          lines_(view == ProgressView::live ? lines : nullptr), input_(input) {}

    // Text of the phases that the reading's live line does not tell, such as the sort.
    void write(const std::string& text);
    // Text that tells how far the reading has come, which a live line tells instead.
    void writeReadingText(const std::string& text) {
        if (lines_ == nullptr) {
            write(text);
        }
    }

    // Writes what was held back and lets all further text through.
    void release();

    // The input goes on to the file of `path`.
    void fileStarted(const std::string& path) {
        if (lines_ != nullptr) {
            lines_->startFile(input_, path);
            nextUpdate_ = {};
        }
    }
    // A batch of the file has been read, its reads so far `reads`: the live line is told, now
    // and then, where the reading has come to.
    void batchRead(std::uint64_t reads, const ReadBatches& batches) {
        if (lines_ == nullptr) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextUpdate_) {
            nextUpdate_ = now + std::chrono::milliseconds(100);
            lines_->update(input_, reads, batches.position());
        }
    }
    // The input has been read whole, `reads` in all its files.
    void readingEnded(std::uint64_t reads) {
        if (lines_ != nullptr) {
            lines_->endReading(input_, reads);
        }
    }

private:
    std::mutex mutex_;
    bool heldBack_ = false;
    bool silent_ = false;
    std::string pending_;
    ProgressLines* lines_ = nullptr;
    std::size_t input_ = 0;
    std::chrono::steady_clock::time_point nextUpdate_;
};

// The progress of a load or a digest: "processed N reads" before read 1 and before every further
// millionth read, N being the number of the read about to be handled.
constexpr std::uint64_t progressInterval = 1000000;

inline void showReadProgress(ProgressSink& progress, std::uint64_t readsBefore) {
    if (readsBefore % progressInterval == 0) {
        progress.writeReadingText("\r\rprocessed " + std::to_string(readsBefore + 1) + " reads");
    }
}

// An input of several files names each one on a line of its own before its progress, which a
// line end closes once it has shown anything. A live line names every file it reads.
inline void showFileStart(ProgressSink& progress, const std::string& path, bool named) {
    if (named) {
        progress.writeReadingText(errorText("reading ", quoted(path), "\n"));
    }
    progress.fileStarted(path);
}

#endif
