// A stream's relay hands on every byte in order, through the kernel or through the process, and
// a stop ends it at once however silent the stream: its reader then sees an end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "RunDirectory.hpp"
#include "base/BackgroundWork.hpp"
#include "input/StreamRelay.hpp"

namespace {

std::string readAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            EXPECT_EQ(got, 0);
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The bytes written into a pipe in pieces of changing sizes, and the relay's reader's bytes.
std::string relayed(const std::string& bytes, std::optional<std::uint64_t>& stated) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        std::size_t piece = 1;
        for (std::size_t at = 0; at < bytes.size(); at += piece, piece = piece * 7 % 100003 + 1) {
            const std::string part = bytes.substr(at, piece);
            EXPECT_EQ(::write(ends[1], part.data(), part.size()),
                      static_cast<ssize_t>(part.size()));
        }
        ::close(ends[1]);
    });
    StreamRelay relay(ends[0], "pipe", StopSignal::never());
    const std::string read = readAll(relay.readEnd());
    ::close(relay.readEnd());
    writer.join();
    stated = relay.finish();
    return read;
}

TEST(StreamRelay, EveryByteIsHandedOnInOrder) {
    RunDir dir;
    std::string text;
    for (unsigned i = 0; text.size() < (3u << 20); ++i) {
        text += "@read" + std::to_string(i) + "\nACGTTGCAAC\n+\nIIIIIIIIII\n";
    }
    std::ofstream(dir.path() + "/text") << text;
    ASSERT_EQ(
        std::system(("bgzip -c '" + dir.path() + "/text' > '" + dir.path() + "/text.gz'").c_str()),
        0);
    std::ifstream in(dir.path() + "/text.gz", std::ios::binary);
    const std::string bgzf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::optional<std::uint64_t> stated;
    // Plain text is spliced; BGZF is copied, its blocks summed as they go by.
    EXPECT_EQ(relayed(text, stated), text);
    EXPECT_EQ(stated, std::nullopt);
    EXPECT_EQ(relayed(bgzf, stated), bgzf);
    EXPECT_EQ(stated, text.size());
}

TEST(StreamRelay, AStopEndsTheRelayOfASilentStreamAndItsReaderSeesTheEnd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "@r\nAC", 5), 5);
    StopSignal stop;
    StreamRelay relay(ends[0], "pipe", stop);
    char first[5];
    ASSERT_EQ(::read(relay.readEnd(), first, sizeof first), 5);
    EXPECT_EQ(std::string(first, sizeof first), "@r\nAC");
    // Without the stop the next read would wait for as long as the writer end stays open.
    std::thread stopper([&] { stop.request(); });
    EXPECT_EQ(readAll(relay.readEnd()), "");
    stopper.join();
    EXPECT_TRUE(relay.stopped());
    EXPECT_THROW(relay.finish(), WorkStopped);
    ::close(relay.readEnd());
    ::close(ends[1]);
}

} // namespace
