// Loading one read file into its read set: the canonical form of every read, sorted.
#ifndef READ_SET_LOADER_HPP
#define READ_SET_LOADER_HPP

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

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

struct LoadControl {
    ProgressSink& progress;
    // Set by the owner when the result is no longer wanted; the load then stops early.
    const std::atomic<bool>& abandoned;
};

// Thrown by a load that was abandoned.
struct LoadAbandoned {};

std::vector<std::string> parseReadFile(const std::string& path);
std::vector<std::string> parseReadFile(const std::string& path, LoadControl control);

// The byte order of the read set.
struct ReadOrder {
    bool operator()(const std::string& a, const std::string& b) const { return a < b; }
};

// Makes an allocation failure recognisable afterwards on the thread where it happened, since
// the record parser swallows the exception. Installed once by main.
void noteAllocationFailures();

// Starts the task scheduler's worker threads while memory is still plentiful. A worker that the
// scheduler fails to start later, once memory runs short, ends the process from inside the
// scheduler rather than raising an exception that could be reported. Called once by main.
void startWorkerThreads();

#endif
