// The one escape of reads shown on a terminal and in the difference listing.
#include <gtest/gtest.h>

#include <string>

#include "answer/EscapedRead.hpp"

namespace {

std::string escaped(const std::string& read, ReadEscapes escapes) {
    std::string to = "kept:";
    appendEscapedRead(to, read, escapes);
    return to;
}

// A read reads the same on a terminal and in a listing, but for the three bytes that the
// listing must tell apart from its own field separators and escapes.
TEST(EscapedRead, TerminalAndListingShowEveryByteAlikeButThree) {
    for (int value = 0; value < 256; ++value) {
        const std::string read = "A" + std::string(1, static_cast<char>(value)) + "C";
        const std::string terminal = escaped(read, ReadEscapes::controlBytes);
        const std::string listing = escaped(read, ReadEscapes::recoverable);
        const bool ownForm = value == '\\' || value == '\t' || value == '\r';
        EXPECT_EQ(terminal == listing, !ownForm) << value;
        if (value < 0x20 || value == 0x7F) {
            const char hex[] = "0123456789abcdef";
            const std::string form = std::string("\\x") + hex[value >> 4] + hex[value & 0xF];
            EXPECT_EQ(terminal, "kept:A" + form + "C") << value;
        } else {
            EXPECT_EQ(terminal, "kept:" + read) << value;
        }
    }
}

} // namespace
