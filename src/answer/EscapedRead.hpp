// Reads shown where their raw bytes could do harm: on a terminal, or in a table that must split
// into its fields. One escape serves both, so that a read reads the same wherever it is shown.
#ifndef ESCAPED_READ_HPP
#define ESCAPED_READ_HPP

#include <string>
#include <string_view>

enum class ReadEscapes {
    // Bytes below 0x20 and 0x7F as \xhh, so that a read cannot drive a terminal.
    controlBytes,
    // Backslash, tab and carriage return as \\, \t and \r besides, so that a line of
    // tab-separated fields splits on its tabs and every read can be recovered from its field.
    recoverable,
};

void appendEscapedRead(std::string& to, std::string_view read, ReadEscapes escapes);

#endif
