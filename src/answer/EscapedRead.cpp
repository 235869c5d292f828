/*
 * Appends a read to a string one byte at a time, replacing the bytes that the chosen mode escapes.
 */
#include "answer/EscapedRead.hpp"

void appendEscapedRead(std::string& to, std::string_view read, ReadEscapes escapes) {
    // Lower case, as the listings that users already keep have it.
    static const char hexDigits[] = "0123456789abcdef";
    const bool recoverable = escapes == ReadEscapes::recoverable;
    for (const char c : read) {
        const auto byte = static_cast<unsigned char>(c);
        if (recoverable && byte == '\\') {
            to += "\\\\";
        } else if (recoverable && byte == '\t') {
            to += "\\t";
        } else if (recoverable && byte == '\r') {
            to += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            to += "\\x";
            to += hexDigits[byte >> 4];
            to += hexDigits[byte & 0xF];
        } else {
            to += c;
        }
    }
}
