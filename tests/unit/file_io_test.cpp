#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/FileIo.hpp"

namespace {

void ignoreSignal(int) {}

// SIGUSR1 caught by a handler that restarts no system call, while the object lives.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction interrupting {};
        interrupting.sa_handler = ignoreSignal;
        sigemptyset(&interrupting.sa_mask);
        interrupting.sa_flags = 0;
        ::sigaction(SIGUSR1, &interrupting, &before_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &before_, nullptr); }

private:
    struct sigaction before_ {};
};

// Interrupts `target` with that signal over and over, so that its reads and writes return
// EINTR, or fewer bytes than asked, many times.
class Interruptions {
public:
    explicit Interruptions(pthread_t target)
        : thread_([this, target] {
              while (!done_) {
                  pthread_kill(target, SIGUSR1);
                  std::this_thread::yield();
              }
          }) {}
    ~Interruptions() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::vector<char> pattern(std::size_t size) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    return bytes;
}

// What a pipe gives until its end, read in pieces smaller than a pipe holds.
std::vector<char> readToEnd(int fd) {
    std::vector<char> received;
    char piece[1000];
    for (;;) {
        const IoResult got = readOnce(fd, piece, sizeof piece);
        if (got.error != 0) {
            ADD_FAILURE() << "read failed: " << std::strerror(got.error);
            return received;
        }
        if (got.bytes == 0) {
            return received;
        }
        received.insert(received.end(), piece, piece + got.bytes);
    }
}

// Far more than a pipe holds, written while interrupted and read in small pieces: every byte
// arrives, in order, and the reads come back with bytes, not EINTR.
TEST(FileIo, InterruptedAndShortWritesAndReadsOfAPipeMoveEveryByte) {
    const InterruptingSignal signal;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::vector<char> sent = pattern(std::size_t(4) << 20);
    IoResult written;
    std::thread writer([&] {
        Interruptions interruptions(pthread_self());
        written = writeFully(ends[1], sent.data(), sent.size());
        ::close(ends[1]);
    });
    std::vector<char> received;
    {
        Interruptions interruptions(pthread_self());
        received = readToEnd(ends[0]);
    }
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(written.error, 0);
    EXPECT_EQ(written.bytes, sent.size());
    EXPECT_TRUE(received == sent);
}

// A read of a given length at an offset: all of it, or what the file has up to its end, or
// the error of a descriptor that cannot be read.
TEST(FileIo, ReadsAtAnOffsetEndOnlyAtTheEndOfTheFileOrAnError) {
    char name[] = "/tmp/file_io_testXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    const std::vector<char> content = pattern(10000);
    ASSERT_EQ(writeFully(fd, content.data(), content.size()).bytes, content.size());
    const int notReadable = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(notReadable, 0);
    struct Case {
        int fd;
        std::size_t offset;
        std::size_t size;
        std::size_t bytes;
        int error;
    };
    const Case cases[] = {
        {fd, 0, 10000, 10000, 0}, {fd, 9000, 500, 500, 0}, {fd, 9000, 5000, 1000, 0},
        {fd, 10000, 10, 0, 0},    {fd, 20000, 10, 0, 0},   {notReadable, 0, 10, 0, EBADF},
    };
    for (const Case& c : cases) {
        std::vector<char> into(c.size);
        const IoResult got = readFullyAt(c.fd, into.data(), c.size, c.offset);
        EXPECT_EQ(got.bytes, c.bytes) << c.offset << " " << c.size;
        EXPECT_EQ(got.error, c.error) << c.offset << " " << c.size;
        for (std::size_t i = 0; i < got.bytes; ++i) {
            ASSERT_EQ(into[i], content[c.offset + i]) << "byte " << i;
        }
    }
    ::close(notReadable);
    ::close(fd);
}

TEST(FileIo, AWriteThatFailsGivesItsError) {
    const int notWritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(notWritable, 0);
    const char text[] = "text";
    const IoResult written = writeFully(notWritable, text, sizeof text);
    EXPECT_EQ(written.error, EBADF);
    EXPECT_EQ(written.bytes, 0u);
    ::close(notWritable);
}

// A file of `content` whose descriptor stands at its start, the file itself already unlinked.
int fileOf(const std::vector<char>& content) {
    char name[] = "/tmp/file_io_testXXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) {
        ::unlink(name);
        writeFully(fd, content.data(), content.size());
        ::lseek(fd, 0, SEEK_SET);
    }
    return fd;
}

std::vector<char> contentOf(int fd) {
    std::vector<char> bytes(std::size_t(1) << 20);
    const IoResult got = readFullyAt(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(got.bytes);
    return bytes;
}

// A copy moves what it was asked to from where the input stands, or names why it stopped: an
// input shorter than the size asked (EIO, after what there was), a descriptor that cannot be
// read or written.
TEST(FileIo, ACopyMovesTheBytesAskedForOrNamesWhyItStopped) {
    const std::vector<char> content = pattern(300000);
    const int notReadable = ::open("/dev/null", O_WRONLY);
    const int notWritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(notReadable, 0);
    ASSERT_GE(notWritable, 0);
    struct Case {
        bool readable;
        bool writable;
        std::uint64_t size;
        std::size_t bytes;
        int error;
    };
    const Case cases[] = {
        {true, true, 300000, 300000, 0},   {true, true, 1000, 1000, 0}, {true, true, 0, 0, 0},
        {true, true, 400000, 300000, EIO}, {false, true, 10, 0, EBADF}, {true, false, 10, 0, EBADF},
    };
    for (const Case& c : cases) {
        const int in = c.readable ? fileOf(content) : notReadable;
        const int out = c.writable ? fileOf({}) : notWritable;
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        const IoResult copied = copyFully(in, out, c.size);
        EXPECT_EQ(copied.bytes, c.bytes) << c.size;
        EXPECT_EQ(copied.error, c.error) << c.size;
        if (c.readable && c.writable) {
            const std::vector<char> written = contentOf(out);
            EXPECT_TRUE(written == std::vector<char>(content.begin(), content.begin() + c.bytes))
                << c.size;
        }
        if (c.readable) {
            ::close(in);
        }
        if (c.writable) {
            ::close(out);
        }
    }
    ::close(notReadable);
    ::close(notWritable);
}

// Copied into a pipe that takes a little at a time, while interrupted: every byte arrives.
TEST(FileIo, AnInterruptedCopyIntoAPipeMovesEveryByte) {
    const InterruptingSignal signal;
    const std::vector<char> content = pattern(std::size_t(2) << 20);
    const int in = fileOf(content);
    ASSERT_GE(in, 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    IoResult copied;
    std::thread copier([&] {
        Interruptions interruptions(pthread_self());
        copied = copyFully(in, ends[1], content.size());
        ::close(ends[1]);
    });
    const std::vector<char> received = readToEnd(ends[0]);
    copier.join();
    ::close(ends[0]);
    ::close(in);
    EXPECT_EQ(copied.error, 0);
    EXPECT_EQ(copied.bytes, content.size());
    EXPECT_TRUE(received == content);
}

} // namespace
