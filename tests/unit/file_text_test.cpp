// A regular file that shrinks while it is read in parts is an error that says so, whichever
// way its text is read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "base/StopSignal.hpp"
#include "input/BgzfBlocks.hpp"
#include "input/FileText.hpp"
#include "input/ReadFileBytes.hpp"

namespace {

// Makes a file of its own name holding `bytes` and returns its path; the caller removes it.
std::string temporaryFile(const std::string& bytes) {
    char name[] = "/tmp/file_text_test_XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes it, so the bytes
    // are in the file before its name is returned.
    std::ofstream(name, std::ios::binary) << bytes;
    return name;
}

// The fixed seed gives the same bases on every run; the unsigned state wraps around on overflow.
std::string randomText(std::size_t bytes) {
    std::string text(bytes, 'A');
    unsigned state = 7;
    for (char& c : text) {
        state = state * 1103515245 + 12345;
        c = "ACGT"[(state >> 16) % 4];
    }
    return text;
}

// Passes only if `read` throws a runtime_error with exactly this text, both sizes included; an
// exception of another type escapes to the test.
void expectChangedWhileRead(const std::function<void()>& read, const std::string& path,
                            std::size_t before, std::size_t now) {
    try {
        read();
        ADD_FAILURE() << "a shrunk file was read without an error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Can't read file '" + path + "': it changed while it was read (" +
                      std::to_string(before) + " bytes when its reading began, " +
                      std::to_string(now) + " now)");
    }
}

} // namespace

TEST(FileText, AFileThatShrinksUnderItsReaderIsAnErrorThatSaysSo) {
    const std::string text = randomText(1 << 20);
    const std::string path = temporaryFile(text);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ReadFileBytes bytes(nullptr, fd, path, 1 << 16, false, StopSignal::never(),
                        FileRange{0, text.size(), nullptr});
    std::string into(1 << 16, '\0');
    // One piece of 65536 bytes is read first, so that the reading has begun at the full 1048576
    // bytes. The cut to 131072 leaves one more such piece in the file.
    ASSERT_EQ(bytes.readSome(into.data(), into.size(), StopSignal::never()), into.size());
    ASSERT_EQ(::truncate(path.c_str(), 1 << 17), 0);
    expectChangedWhileRead(
        [&] {
            // A return of 0 would pass the cut off as a normal end: the loop would stop and the
            // helper report the missing error.
            while (bytes.readSome(into.data(), into.size(), StopSignal::never()) > 0) {
            }
        },
        path, text.size(), 1 << 17);
    ::close(fd);
    std::remove(path.c_str());
}

TEST(FileText, ABgzfFileThatShrinksUnderItsReaderIsAnErrorThatSaysSo) {
    const std::string plain = temporaryFile(randomText(1 << 20));
    // bgzip puts the .gz file in the place of the plain one, so only `path` is left to remove.
    ASSERT_EQ(std::system(("bgzip -f '" + plain + "'").c_str()), 0);
    const std::string path = plain + ".gz";
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const auto blocks = findBgzfBlocks(fd, static_cast<std::uint64_t>(size), UINT64_MAX);
    ASSERT_NE(blocks, nullptr);
    FileText text(fd, blocks.get(), path);
    std::string into(1 << 16, '\0');
    ASSERT_GT(text.read(0, into.data(), into.size()), 0U);
    ASSERT_EQ(::truncate(path.c_str(), size / 2), 0);
    // The last ten bytes of text lie in compressed data beyond the half that is left. The sizes
    // expected are those of the compressed file, not of its text.
    expectChangedWhileRead([&] { text.read(blocks->textBytes - 10, into.data(), into.size()); },
                           path, static_cast<std::size_t>(size),
                           static_cast<std::size_t>(size / 2));
    ::close(fd);
    std::remove(path.c_str());
}
