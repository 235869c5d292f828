#include "input/FastqRecordStarts.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "input/FileText.hpp"

namespace {

// The line at `at` of `text`, without its line end; false when the text ends before the line
// does (unless it is the whole file's last line).
bool lineAt(std::string_view text, bool ended, std::size_t at, std::string_view& line,
            std::size_t& next) {
    if (at >= text.size()) {
        return false;
    }
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos && !ended) {
        return false;
    }
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    line = text.substr(at, stop - at);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    next = end == std::string_view::npos ? text.size() : end + 1;
    return true;
}

enum class Shape { record, other, cutOff };

// Whether a record of four lines starts at `at`, followed by the end of the file, an empty line
// or a line that begins with '@' (cutOff: the text ends first); sets `next` to where the record
// ends.
Shape fourLineRecordAt(std::string_view text, bool ended, std::size_t at, std::size_t& next) {
    std::string_view lines[4];
    std::size_t pos = at;
    for (std::string_view& line : lines) {
        if (!lineAt(text, ended, pos, line, pos)) {
            return pos >= text.size() && ended ? Shape::other : Shape::cutOff;
        }
    }
    const std::string_view header = lines[0], bases = lines[1], separator = lines[2],
                           qualities = lines[3];
    if (header.empty() || header.front() != '@' || separator.empty() || separator.front() != '+' ||
        qualities.size() != bases.size()) {
        return Shape::other;
    }
    next = pos;
    if (pos == text.size()) {
        return ended ? Shape::record : Shape::cutOff;
    }
    // Empty lines may come between records.
    return text[pos] == '@' || text[pos] == '\n' || text[pos] == '\r' ? Shape::record
                                                                      : Shape::other;
}

// Reads [offset, offset + bytes) of the text to `to`; false when it cannot.
bool readAt(FileText& text, std::uint64_t offset, std::size_t bytes, std::string& to) {
    to.resize(bytes);
    try {
        std::size_t got = 0;
        while (got < bytes) {
            const std::size_t n = text.read(offset + got, &to[got], bytes - got);
            if (n == 0) {
                return false;
            }
            got += n;
        }
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

enum class Search { found, none, unknown };

// Looks for the first record start in [from, min(to, from + searchBytes)) of the text, with
// `searchBytes` after it to hold the record that starts last and the start of the next. Not
// `final`: unknown where a longer search could tell otherwise (a record, or a line, that the
// bytes read end in).
Search searchText(FileText& file, std::uint64_t textBytes, std::uint64_t from, std::uint64_t to,
                  std::uint64_t searchBytes, bool final, std::string& window,
                  std::uint64_t& start) {
    // The byte before `from` tells whether a line starts there.
    const std::uint64_t begin = from == 0 ? 0 : from - 1;
    const std::uint64_t searchEnd = std::min(to, from + searchBytes);
    const std::uint64_t end = std::min(textBytes, searchEnd + searchBytes);
    if (!readAt(file, begin, static_cast<std::size_t>(end - begin), window)) {
        return Search::none;
    }
    const std::string_view text(window);
    const bool ended = end == textBytes;
    const Search unread = final || ended ? Search::none : Search::unknown;
    std::size_t at = 0;
    if (from > 0) {
        const std::size_t lineEnd = text.find('\n');
        if (lineEnd == std::string_view::npos) {
            return unread;
        }
        at = lineEnd + 1;
    }
    while (begin + at < searchEnd) {
        std::size_t next = 0;
        if (text[at] == '@') {
            const Shape shape = fourLineRecordAt(text, ended, at, next);
            if (shape == Shape::record) {
                start = begin + at;
                return Search::found;
            }
            if (shape == Shape::cutOff && !final) {
                return Search::unknown;
            }
        }
        const std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string_view::npos) {
            return unread;
        }
        at = lineEnd + 1;
    }
    // The whole range was searched, or only its start.
    return final || searchEnd == to ? Search::none : Search::unknown;
}

} // namespace

bool beginsWithFourLineRecords(std::string_view text, bool ended) {
    // A few records tell the shape; a wrapped file shows it in its first.
    constexpr int recordsToCheck = 8;
    int records = 0;
    for (std::size_t at = 0, next = 0; records < recordsToCheck; at = next) {
        while (at < text.size() && (text[at] == '\n' || text.compare(at, 2, "\r\n") == 0)) {
            at += text[at] == '\n' ? 1 : 2;
        }
        if (at == text.size()) {
            break;
        }
        const Shape shape = fourLineRecordAt(text, ended, at, next);
        if (shape != Shape::record) {
            return shape == Shape::cutOff && records > 0;
        }
        ++records;
    }
    return records > 0;
}

bool fileBeginsWithFourLineRecords(FileText& text, std::uint64_t textBytes) {
    // The first records tell the shape.
    const auto bytes = static_cast<std::size_t>(std::min(textBytes, fourLineRecordsLookedAt));
    std::string start;
    return readAt(text, 0, bytes, start) && beginsWithFourLineRecords(start, bytes == textBytes);
}

std::uint64_t fourLineRecordStart(FileText& file, std::uint64_t textBytes, std::uint64_t from,
                                  std::uint64_t to, std::uint64_t searchBytes,
                                  std::string& window) {
    to = std::min(to, textBytes);
    if (from >= to) {
        return noRecordStart;
    }
    // A record of short reads starts within the first few hundred bytes: a few KiB are read
    // first, which for BGZF text is one block inflated rather than two or three, and the whole
    // search only where they cannot tell.
    constexpr std::uint64_t firstBytes = std::uint64_t(4) << 10;
    std::uint64_t start = noRecordStart;
    if (firstBytes < searchBytes && searchText(file, textBytes, from, to, firstBytes, false, window,
                                               start) != Search::unknown) {
        return start;
    }
    searchText(file, textBytes, from, to, searchBytes, true, window, start);
    return start;
}
