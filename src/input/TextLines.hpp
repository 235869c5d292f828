// The lines of a read file's text, taken straight from the byte source's blocks. A line ends at
// LF; a CR directly before the LF, or ending the text, belongs to the line end, so that a file
// reads the same with LF and with CRLF line ends. Any other CR is a byte of the line.
#ifndef TEXT_LINES_HPP
#define TEXT_LINES_HPP

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "input/ReadFileStream.hpp"

class TextLines {
public:
    explicit TextLines(ReadFileBuffer& bytes) : bytes_(bytes) {}

    // The first byte of the next line, or -1 at the end of the text.
    int peek() {
        const std::string_view at = bytes_.bytesAtHand();
        return at.empty() ? -1 : static_cast<unsigned char>(at.front());
    }

    // Appends the next line to `to`, without its line end; false at the end of the text. After
    // each piece of the line (a line longer than a block comes in several), `grown` is called
    // with the size `to` has reached without a CR that may be the line end, so that a caller can
    // refuse a line before it has all of it.
    template <typename Grown> bool appendLine(std::string& to, Grown grown) {
        const std::size_t start = to.size();
        const bool line = forEachPiece([&](std::string_view piece) {
            to.append(piece.data(), piece.size());
            // A CR at the end of a piece may yet turn out to be the line end.
            grown(to.size() - (to.size() > start && to.back() == '\r' ? 1 : 0));
        });
        if (line && to.size() > start && to.back() == '\r') {
            to.pop_back();
        }
        return line;
    }
    bool appendLine(std::string& to) {
        return appendLine(to, [](std::size_t) {});
    }

    // Takes the next line and gives its length, without its line end; false at the end of the
    // text.
    bool measureLine(std::size_t& length) {
        length = 0;
        char last = 0;
        const bool line = forEachPiece([&](std::string_view piece) {
            length += piece.size();
            if (!piece.empty()) {
                last = piece.back();
            }
        });
        if (line && length > 0 && last == '\r') {
            --length;
        }
        return line;
    }

    // Takes the next line unseen; false at the end of the text.
    bool skipLine() {
        return forEachPiece([](std::string_view) {});
    }
    // Takes the next line and tells whether a CR stands in it other than as its line end.
    bool skipLineFindingCr() {
        bool found = false;
        bool lastWasCr = false; // the piece before ended in a CR, which was not the line end
        forEachPiece([&](std::string_view piece) {
            found =
                found || lastWasCr ||
                (!piece.empty() && std::memchr(piece.data(), '\r', piece.size() - 1) != nullptr);
            lastWasCr = !piece.empty() && piece.back() == '\r';
        });
        return found;
    }

private:
    // Hands the bytes of the next line, LF left out, to `take` in one piece or, across blocks, in
    // several.
    template <typename Take> bool forEachPiece(Take take) {
        std::string_view at = bytes_.bytesAtHand();
        if (at.empty()) {
            return false;
        }
        for (;;) {
            const void* end = std::memchr(at.data(), '\n', at.size());
            if (end != nullptr) {
                const auto n = static_cast<std::size_t>(static_cast<const char*>(end) - at.data());
                take(at.substr(0, n));
                bytes_.take(n + 1);
                return true;
            }
            take(at);
            bytes_.take(at.size());
            at = bytes_.bytesAtHand();
            if (at.empty()) {
                return true; // the last line, without a line end
            }
        }
    }

    ReadFileBuffer& bytes_;
};

#endif
