// Progress text on standard error.
#ifndef PROGRESS_SINK_HPP
#define PROGRESS_SINK_HPP

#include <cstdint>
#include <mutex>
#include <string>

#include "base/FileErrors.hpp"

// Where a load's progress text goes: straight to standard error, or held back until released,
// so that a load running ahead of its turn writes nothing out of order.
class ProgressSink {
public:
    explicit ProgressSink(bool heldBack = false) : heldBack_(heldBack) {}

    void write(const std::string& text);

    // Writes what was held back and lets all further text through.
    void release();

private:
    std::mutex mutex_;
    bool heldBack_;
    std::string pending_;
};

// The progress of a load or a digest: "processed N reads" before read 1 and before every further
// millionth read, N being the number of the read about to be handled.
constexpr std::uint64_t progressInterval = 1000000;

inline void showReadProgress(ProgressSink& progress, std::uint64_t readsBefore) {
    if (readsBefore % progressInterval == 0) {
        progress.write("\r\rprocessed " + std::to_string(readsBefore + 1) + " reads");
    }
}

// An input of several files names each one on a line of its own before its progress, which a
// line end closes once it has shown anything.
inline void showFileStart(ProgressSink& progress, const std::string& path) {
    progress.write(errorText("reading ", quoted(path), "\n"));
}

#endif
