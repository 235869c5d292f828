/*
 * Adds the lines of a digest file up into one ReadDigest. DigestLines takes a line at a time from
 * the source, parse() cuts it at its tabs and checks the columns, and add() folds it into the
 * total, whose kind the first line sets. Where the kind has read groups, the line is also added to
 * its group's sums. Each complaint about a line first closes the source and lets it report a
 * failure of its own, so that a file cut short is not blamed on its last line.
 */
#include "input/DigestFile.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "base/FileErrors.hpp"
#include "input/TextLines.hpp"

namespace {

// The tool writes a name of a few kilobytes at most; a longer line is no digest line, and is not
// held whole.
constexpr std::size_t longestLine = std::size_t(1) << 20;

// The kind, the sum, the reads, the bases, [the read group,] the name.
constexpr std::size_t mostFields = 6;

// A read group's column: "*" for the records without one, else "RG:Z:" and the group's name,
// escaped as a listing escapes a read (backslash, tab and carriage return as \\, \t and \r,
// other bytes below 0x20 and 0x7F as \xhh). False for anything else.
bool parseReadGroupColumn(std::string_view column, ReadGroupSums& group) {
    if (column == "*") {
        group.hasReadGroup = false;
        return true;
    }
    constexpr std::string_view prefix = "RG:Z:";
    if (column.substr(0, prefix.size()) != prefix) {
        return false;
    }
    group.hasReadGroup = true;
    group.readGroup.clear();
    // Only lower-case digits count and -1 marks anything else, so \x1F is refused where \x1f gives
    // 1 * 16 + 15 = 31.
    const auto hexValue = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = prefix.size(); i < column.size(); ++i) {
        const auto byte = static_cast<unsigned char>(column[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return false; // written escaped
        }
        if (byte != '\\') {
            group.readGroup += column[i];
        } else if (i + 1 < column.size() &&
                   (column[i + 1] == '\\' || column[i + 1] == 't' || column[i + 1] == 'r')) {
            group.readGroup += column[i + 1] == 't' ? '\t' : column[i + 1] == 'r' ? '\r' : '\\';
            ++i;
        } else if (i + 3 < column.size() && column[i + 1] == 'x' && hexValue(column[i + 2]) >= 0 &&
                   hexValue(column[i + 3]) >= 0) {
            group.readGroup +=
                static_cast<char>(hexValue(column[i + 2]) * 16 + hexValue(column[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

enum class Count { valid, malformed, overflows };

// Takes decimal digits only: a sign or a space is malformed. It stops at the first digit that does
// not fit, so too long a number with a letter after it counts as an overflow.
Count parseCount(std::string_view text, std::uint64_t& value) {
    if (text.empty()) {
        return Count::malformed;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return Count::malformed;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read, a 5 gives exactly UINT64_MAX and passes; for a 6 the bound
        // falls to 1844674407370955160 and the count overflows.
        if (value > (UINT64_MAX - digit) / 10) {
            return Count::overflows;
        }
        value = value * 10 + digit;
    }
    return Count::valid;
}

bool addCount(std::uint64_t& total, std::uint64_t count) {
    if (count > UINT64_MAX - total) {
        return false;
    }
    total += count;
    return true;
}

// Holds references to the source and the path, which must outlive it. It serves for one call of
// sum(), which reads the source to its end and closes it.
class DigestLines {
public:
    DigestLines(ReadFileSource& source, const std::string& path)
        : source_(source), path_(path), lines_(source.bytes()) {}

    ReadDigest sum() {
        ReadDigest total;
        while (lines_.peek() != -1) {
            ++lineNumber_;
            line_.clear();
            lines_.appendLine(line_, [this](std::size_t size) {
                if (size > longestLine) {
                    throwMalformed();
                }
            });
            ReadGroupSums group;
            const ReadDigest line = parse(group);
            add(total, line);
            // add() has by now refused a line of another kind, so either every line counted has a
            // read group column or none has.
            if (line.kind.fields.readGroups) {
                group.sums = line;
                addToReadGroup(total.readGroups, group);
            }
        }
        // Running out of text does not prove that the file was read whole, so the source is asked
        // before the total is handed out.
        throwIfReadingFailed();
        return total;
    }

private:
    ReadDigest parse(ReadGroupSums& group) {
        ReadDigest digest;
        const std::size_t firstTab = line_.find('\t');
        if (firstTab == std::string::npos ||
            !parseDigestKind(std::string_view(line_).substr(0, firstTab), digest.kind)) {
            throwMalformed();
        }
        // The kind is parsed ahead of the rest because it settles how many columns to expect: 6
        // with a read group, 5 without.
        const std::size_t fieldCount = digest.kind.fields.readGroups ? mostFields : mostFields - 1;
        std::array<std::string_view, mostFields> fields;
        std::string_view rest = line_;
        for (std::size_t i = 0; i < fieldCount; ++i) {
            const std::size_t tab = rest.find('\t');
            const bool last = i + 1 == fieldCount;
            // The last column must have no tab after it, and each earlier one must. With five
            // columns expected, a sixth shows as a tab found at i = 4.
            if (last != (tab == std::string_view::npos)) {
                throwMalformed(); // too few fields, or too many
            }
            fields[i] = rest.substr(0, tab);
            rest = last ? std::string_view() : rest.substr(tab + 1);
        }
        if (!parseDigestHex(fields[1], digest)) {
            throwMalformed();
        }
        // Column 4 is the read group only for such kinds; otherwise it is the name, which must be
        // present but is not looked at.
        if (digest.kind.fields.readGroups && !parseReadGroupColumn(fields[4], group)) {
            throwMalformed();
        }
        for (const auto& [text, count] :
             {std::pair{fields[2], &digest.reads}, std::pair{fields[3], &digest.bases}}) {
            const Count parsed = parseCount(text, *count);
            if (parsed == Count::overflows) {
                throwOverflow(count == &digest.reads ? "reads" : "bases");
            }
            if (parsed == Count::malformed) {
                throwMalformed();
            }
        }
        // No reads have no bases and add nothing to the sum.
        if (digest.reads == 0 && (digest.bases != 0 || digest.high != 0 || digest.low != 0)) {
            throwMalformed();
        }
        return digest;
    }

    // Relies on sum() having counted the line already: number 1 sets the kind that later lines
    // must match.
    void add(ReadDigest& total, const ReadDigest& line) {
        if (lineNumber_ == 1) {
            total.kind = line.kind;
        } else if (line.kind != total.kind) {
            throwIfReadingFailed();
            throw fileError("digests of different kinds in ", quoted(path_), ": line ", lineNumber_,
                            " is ", digestKindName(line.kind), ", line 1 ",
                            digestKindName(total.kind));
        }
        if (!addCount(total.reads, line.reads)) {
            throwOverflow("reads");
        }
        if (!addCount(total.bases, line.bases)) {
            throwOverflow("bases");
        }
        addToSum(total, line.high, line.low);
    }

    // Nothing can be read after this, so it is called only once the text is used up or an error is
    // about to be thrown.
    void throwIfReadingFailed() {
        source_.close();
        source_.throwIfFailed();
    }

    // A read error or damaged compressed data cuts a line short: that is the fault to report.
    [[noreturn]] void throwMalformed() {
        throwIfReadingFailed();
        throw fileError("malformed digest line ", lineNumber_, " in ", quoted(path_));
    }

    [[noreturn]] void throwOverflow(const char* what) {
        throwIfReadingFailed();
        throw fileError("the count of ", what, " overflows 64 bits at digest line ", lineNumber_,
                        " in ", quoted(path_));
    }

    ReadFileSource& source_;
    const std::string& path_;
    TextLines lines_;
    std::string line_;
    std::uint64_t lineNumber_ = 0;
};

} // namespace

bool startsDigestText(std::string_view text) {
    const std::size_t tab = text.find('\t');
    DigestKind kind;
    return tab != std::string_view::npos && parseDigestKind(text.substr(0, tab), kind);
}

ReadDigest readDigestFile(ReadFileSource& source, const std::string& path) {
    return DigestLines(source, path).sum();
}
