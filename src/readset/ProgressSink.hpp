// Progress text on standard error.
#ifndef PROGRESS_SINK_HPP
#define PROGRESS_SINK_HPP

#include <mutex>
#include <string>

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

#endif
