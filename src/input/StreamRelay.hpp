// A pipe, FIFO, terminal or socket is read on a thread of its own, in waits that a stop ends,
// and its bytes are written into a pipe of the tool's own that the readers read. No reader of
// such an input, the tool's own or htslib's, then waits on a writer that may never write again:
// once stopped, the relay closes its end of the pipe, and the reader sees an end, which is no
// answer since the run is failing anyway. The relay sees every byte, so that it also sums what a
// BGZF stream's blocks say they hold.
#ifndef STREAM_RELAY_HPP
#define STREAM_RELAY_HPP

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/BackgroundWork.hpp"
#include "input/BgzfStreamSizes.hpp"

class StreamRelay {
public:
    // Takes ownership of `source`, the open input named `path`, and starts relaying it until
    // it ends or `stop` is requested. Throws std::system_error where no pipe or thread can be had.
    StreamRelay(int source, std::string path, const StopSignal& stop);
    // Stops the relaying, so that a reader of the pipe sees its end.
    ~StreamRelay();
    StreamRelay(const StreamRelay&) = delete;
    StreamRelay& operator=(const StreamRelay&) = delete;

    // The end of the pipe to read the input from, which the caller takes and closes.
    int readEnd() const { return readEnd_; }

    // Waits for the input to have been relayed to its end: once a reader has seen the pipe's end,
    // at once. Throws what reading the input failed with (std::runtime_error naming the file), or
    // WorkStopped where the relaying was stopped. The sizes its blocks state where the input is
    // BGZF throughout (see BgzfStreamSizes).
    std::optional<std::uint64_t> finish();

    // Whether reading the input has failed; for a reader's failure, which the relay's explains.
    bool failed() const;
    // Whether the relaying has been asked to stop, which ends the input early.
    bool stopped() const { return worker_.stopRequested(); }

private:
    void relay(const StopSignal& stop);
    // Relays the bytes at hand by a copy through the process, which the BGZF sums watch;
    // false at the input's end.
    bool copy(const StopSignal& stop);
    // Relays them within the kernel; false at the input's end, none where the input cannot be
    // spliced from.
    std::optional<bool> splice(const StopSignal& stop);
    void writeAll(const char* bytes, std::size_t size, const StopSignal& stop);

    const int source_;
    const std::string path_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    BgzfStreamSizes sizes_;
    std::unique_ptr<char[]> buffer_;
    bool stopped_ = false; // by the stop, or by the reader gone
    std::atomic<bool> failed_{false};
    bool finished_ = false;
    std::exception_ptr failure_; // once finished
    BackgroundWork worker_;      // last, so that it ends before what it uses goes
};

#endif
