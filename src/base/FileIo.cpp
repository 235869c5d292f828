/*
 * Wraps read, pread, write and sendfile so that each reports its bytes and errno in an IoResult,
 * and a call interrupted by a signal is made again. The Once functions return after the first call
 * that succeeds, even if it moved less than asked. The Fully ones loop until all bytes have moved,
 * a call fails or the input ends, and keep the count moved before a failure.
 */
#include "base/FileIo.hpp"

#include <cerrno>
#include <sys/sendfile.h>
#include <sys/types.h>
#include <unistd.h>

IoResult readOnce(int fd, void* into, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(fd, into, capacity);
        if (got >= 0) {
            return IoResult{static_cast<std::size_t>(got), 0};
        }
        if (errno != EINTR) {
            return IoResult{0, errno};
        }
    }
}

IoResult readOnceAt(int fd, void* into, std::size_t capacity, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, into, capacity, static_cast<off_t>(offset));
        if (got >= 0) {
            return IoResult{static_cast<std::size_t>(got), 0};
        }
        // A regular file's read is tried again however it was turned back.
        if (errno != EINTR && errno != EAGAIN) {
            return IoResult{0, errno};
        }
    }
}

IoResult readFullyAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
    IoResult result;
    auto* to = static_cast<char*>(into);
    while (result.bytes < size) {
        // Goes on behind what has arrived: of 100 bytes at offset 1000, a first read of 60 leaves
        // 40 to ask for at 1060.
        const IoResult some =
            readOnceAt(fd, to + result.bytes, size - result.bytes, offset + result.bytes);
        // At the end of the file some.error is 0, so a short count without an error means that the
        // file ended.
        if (some.error != 0 || some.bytes == 0) {
            result.error = some.error;
            break;
        }
        result.bytes += some.bytes;
    }
    return result;
}

IoResult writeFully(int fd, const void* from, std::size_t size) {
    IoResult result;
    const auto* bytes = static_cast<const char*>(from);
    while (result.bytes < size) {
        const ssize_t written = ::write(fd, bytes + result.bytes, size - result.bytes);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            break;
        }
        result.bytes += static_cast<std::size_t>(written);
    }
    return result;
}

IoResult copyFully(int in, int out, std::uint64_t size) {
    IoResult result;
    while (result.bytes < size) {
        // With a null offset the kernel moves the position of `in` itself, so each round starts
        // where the last one ended.
        const ssize_t copied =
            ::sendfile(out, in, nullptr, static_cast<std::size_t>(size - result.bytes));
        if (copied > 0) {
            result.bytes += static_cast<std::size_t>(copied);
        } else if (copied == 0) {
            result.error = EIO;
            break;
        } else if (errno != EINTR) {
            result.error = errno;
            break;
        }
    }
    return result;
}
