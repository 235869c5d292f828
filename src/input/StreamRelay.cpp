#include "input/StreamRelay.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "base/FileErrors.hpp"
#include "base/FileIo.hpp"

namespace {

// A pipe this large lets the relay and its reader take fewer turns; where the system allows
// less, its default serves.
constexpr int pipeBytes = 1 << 20;
// Copied through the process at a time, while the input may be BGZF.
constexpr std::size_t copyBytes = std::size_t(256) << 10;

// The relay's end of the pipe being closed by its reader is no failure: the reader stopped.
struct ReaderGone {};

} // namespace

StreamRelay::StreamRelay(int source, std::string path, const StopSignal& stop)
    : source_(source), path_(std::move(path)), worker_(stop) {
    try {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
        readEnd_ = ends[0];
        writeEnd_ = ends[1];
        static_cast<void>(::fcntl(writeEnd_, F_SETPIPE_SZ, pipeBytes));
        // Writing waits where a stop ends the wait.
        ::fcntl(writeEnd_, F_SETFL, ::fcntl(writeEnd_, F_GETFL) | O_NONBLOCK);
        buffer_.reset(new char[copyBytes]);
        worker_.start([this](const StopSignal& stopping) { relay(stopping); });
    } catch (...) {
        for (const int fd : {source_, readEnd_, writeEnd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw;
    }
}

StreamRelay::~StreamRelay() {
    worker_.requestStop();
    try {
        worker_.join();
    } catch (...) {
        // The reader is going away without wanting the input's failure.
    }
    ::close(source_);
}

void StreamRelay::relay(const StopSignal& stop) {
    try {
        bool more = true;
        bool spliceable = true;
        while (more) {
            if (!stop.waitReadable(source_)) {
                throw WorkStopped();
            }
            // Where the input cannot be BGZF, its bytes need not pass through the process.
            std::optional<bool> spliced;
            if (spliceable && !sizes_.mayBeBgzf()) {
                spliced = splice(stop);
                spliceable = spliced.has_value();
            }
            more = spliced ? *spliced : copy(stop);
        }
    } catch (const WorkStopped&) {
        stopped_ = true;
    } catch (const ReaderGone&) {
        stopped_ = true;
    } catch (...) {
        failed_.store(true, std::memory_order_release);
        ::close(writeEnd_);
        throw;
    }
    ::close(writeEnd_);
}

bool StreamRelay::copy(const StopSignal& stop) {
    const IoResult got = readOnce(source_, buffer_.get(), copyBytes);
    if (got.error == EAGAIN) {
        return true;
    }
    if (got.error != 0) {
        throw fileError("Can't read file ", quoted(path_), ": ", std::strerror(got.error));
    }
    sizes_.add(reinterpret_cast<const std::uint8_t*>(buffer_.get()), got.bytes);
    writeAll(buffer_.get(), got.bytes, stop);
    return got.bytes > 0;
}

std::optional<bool> StreamRelay::splice(const StopSignal& stop) {
    for (;;) {
        const ssize_t moved = ::splice(source_, nullptr, writeEnd_, nullptr, pipeBytes,
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (moved >= 0) {
            return moved > 0;
        }
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN:
            // The pipe is full, or the input had nothing after all.
            if (!stop.waitWritable(writeEnd_)) {
                throw WorkStopped();
            }
            return true;
        case EINVAL:
            return std::nullopt;
        case EPIPE:
            throw ReaderGone();
        default:
            throw fileError("Can't read file ", quoted(path_), ": ", std::strerror(errno));
        }
    }
}

void StreamRelay::writeAll(const char* bytes, std::size_t size, const StopSignal& stop) {
    while (size > 0) {
        const IoResult written = writeFully(writeEnd_, bytes, size);
        bytes += written.bytes;
        size -= written.bytes;
        if (written.error == EPIPE) {
            throw ReaderGone();
        }
        if (written.error == EAGAIN) {
            if (!stop.waitWritable(writeEnd_)) {
                throw WorkStopped();
            }
        } else if (written.error != 0) {
            throw std::system_error(written.error, std::generic_category(), "write to a pipe");
        }
    }
}

std::optional<std::uint64_t> StreamRelay::finish() {
    if (!finished_) {
        finished_ = true;
        try {
            worker_.join();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    if (stopped_) {
        throw WorkStopped();
    }
    return sizes_.statedTextBytes();
}

bool StreamRelay::failed() const {
    return failed_.load(std::memory_order_acquire);
}
