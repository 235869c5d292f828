#include "input/DigestFile.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "base/FileErrors.hpp"
#include "input/TextLines.hpp"

namespace {

constexpr DigestKind kinds[] = {DigestKind::canonicalReads, DigestKind::canonicalRecords};

// The tool writes a name of a few kilobytes at most; a longer line is no digest line, and is not
// held whole.
constexpr std::size_t longestLine = std::size_t(1) << 20;

constexpr std::size_t fieldCount = 5;

bool kindNamed(std::string_view name, DigestKind& kind) {
    for (const DigestKind candidate : kinds) {
        if (name == digestKindName(candidate)) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

enum class Count { valid, malformed, overflows };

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
            add(total, parse());
        }
        throwIfReadingFailed();
        return total;
    }

private:
    ReadDigest parse() {
        std::array<std::string_view, fieldCount> fields;
        std::string_view rest = line_;
        for (std::size_t i = 0; i < fieldCount; ++i) {
            const std::size_t tab = rest.find('\t');
            const bool last = i + 1 == fieldCount;
            if (last != (tab == std::string_view::npos)) {
                throwMalformed(); // too few fields, or too many
            }
            fields[i] = rest.substr(0, tab);
            rest = last ? std::string_view() : rest.substr(tab + 1);
        }
        ReadDigest digest;
        if (!kindNamed(fields[0], digest.kind) || !parseDigestHex(fields[1], digest)) {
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
    for (const DigestKind kind : kinds) {
        const std::string_view name = digestKindName(kind);
        if (text.size() > name.size() && text.substr(0, name.size()) == name &&
            text[name.size()] == '\t') {
            return true;
        }
    }
    return false;
}

ReadDigest readDigestFile(ReadFileSource& source, const std::string& path) {
    return DigestLines(source, path).sum();
}
