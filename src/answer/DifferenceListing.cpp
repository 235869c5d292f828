/*
 * Formats records with differing counts as tab-separated lines, gathers them in a buffer and
 * writes that out once it holds a mebibyte. The constructor puts the header line in the buffer,
 * and add() then builds each line through startLine. Tasks can instead fill a ListingLines of
 * their own with the const writeLine and hand it to addLines, which takes over both its text and
 * its totals. finish() has to come last, since it writes the remaining text before it completes
 * the file.
 */
#include "answer/DifferenceListing.hpp"

#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "answer/EscapedRead.hpp"
#include "base/FileErrors.hpp"
#include "base/FileIo.hpp"
#include "input/RecordAnnotation.hpp"

namespace {

constexpr std::size_t flushBytes = std::size_t(1) << 20;

// Also handed to ReplacedFile, so that its failures carry the same wording as those of flush().
std::runtime_error writeFailure(const std::string& path, int error) {
    return fileError("Can't write differences to ", quoted(path), ": ", std::strerror(error));
}

// The digits come out lowest first, so they are stored backwards and appended from the end: 305 is
// held as 5, 0, 3. The loop tests after its body, so 0 still gives one digit, and 20 places fit
// the largest 64-bit value.
void appendNumber(std::string& to, std::uint64_t value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        to += digits[--n];
    }
}

// The header line: the read, then each field the records carry in the order of their
// annotation, then the two counts.
std::string headerOf(const RecordFields& fields) {
    // The columns must stand in the order in which startLine and appendFields write their values,
    // or values fall under the wrong names.
    std::string header = fields.qualities ? "read\tquality" : "read";
    if (fields.names) {
        header += "\tname\tmate";
    }
    if (fields.readGroups) {
        header += "\tread_group";
    }
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        header += '\t';
        header.append(fields.tags[i].begin(), fields.tags[i].end());
    }
    return header + "\tfile1\tfile2";
}

} // namespace

DifferenceListing::DifferenceListing(const std::string& path, RecordFields fields, bool classes)
    : path_(path), fields_(fields) {
    std::string header = headerOf(fields);
    // Only the add() that takes a class fills these two columns; writeLine and the shorter add()
    // end the line after the counts.
    header += classes ? "\tclass\tcounterpart\n" : "\n";
    if (path_ == "-") {
        fd_ = STDOUT_FILENO;
    } else {
        file_ = std::make_unique<ReplacedFile>(path_, writeFailure);
        fd_ = file_->descriptor();
    }
    pending_.text.reserve(flushBytes + 4096);
    pending_.text = header;
}

void DifferenceListing::add(std::string_view read, std::uint64_t inFirst, std::uint64_t inSecond) {
    writeLine(pending_, read, inFirst, inSecond);
    flushWhenFull();
}

void DifferenceListing::add(std::string_view read, std::uint64_t inFirst, std::uint64_t inSecond,
                            DifferenceClass kind, std::string_view counterpart) {
    startLine(pending_, read, inFirst, inSecond);
    std::string& text = pending_.text;
    text += '\t';
    text += differenceClassName(kind);
    text += '\t';
    appendEscapedRead(text, counterpart, ReadEscapes::recoverable);
    text += '\n';
    flushWhenFull();
}

void DifferenceListing::writeLine(ListingLines& lines, std::string_view read, std::uint64_t inFirst,
                                  std::uint64_t inSecond) const {
    startLine(lines, read, inFirst, inSecond);
    lines.text += '\n';
}

void DifferenceListing::addLines(const ListingLines& lines) {
    pending_.text += lines.text;
    pending_.onlyInFirst += lines.onlyInFirst;
    pending_.onlyInSecond += lines.onlyInSecond;
    flushWhenFull();
}

void DifferenceListing::startLine(ListingLines& lines, std::string_view read, std::uint64_t inFirst,
                                  std::uint64_t inSecond) const {
    // The totals count copies, not lines: counts of 5 and 2 add 3 to onlyInFirst.
    if (inFirst > inSecond) {
        lines.onlyInFirst += inFirst - inSecond;
    } else {
        lines.onlyInSecond += inSecond - inFirst;
    }
    std::string& text = lines.text;
    const RecordParts parts = splitRecord(read, fields_);
    appendEscapedRead(text, parts.bases, ReadEscapes::recoverable);
    if (fields_.qualities) {
        text += '\t';
        appendEscapedRead(text, parts.qualities, ReadEscapes::recoverable);
    }
    if (fields_.annotated()) {
        appendFields(text, parts.annotation);
    }
    text += '\t';
    appendNumber(text, inFirst);
    text += '\t';
    appendNumber(text, inSecond);
}

void DifferenceListing::flushWhenFull() {
    // Tested after the text is added, so the buffer can pass flushBytes by a line or by a whole
    // task's lines.
    if (pending_.text.size() >= flushBytes) {
        flush();
    }
}

// The fields after the read: the name and the mate number (empty for none), the read group and
// each tag as "T:VALUE", empty where the record has none.
void DifferenceListing::appendFields(std::string& to, std::string_view annotation) const {
    const annotation::Fields fields = annotation::readFields(annotation, fields_);
    if (fields_.names) {
        to += '\t';
        appendEscapedRead(to, fields.name, ReadEscapes::recoverable);
        to += '\t';
        // The tab is already written, so a mate of 0 leaves an empty column and the later ones
        // keep their places.
        if (fields.mate != 0) {
            appendNumber(to, static_cast<std::uint64_t>(fields.mate));
        }
    }
    if (fields_.readGroups) {
        to += '\t';
        appendEscapedRead(to, fields.readGroup, ReadEscapes::recoverable);
    }
    for (std::size_t i = 0; i < fields_.tagCount; ++i) {
        to += '\t';
        appendEscapedRead(to, fields.tags[i], ReadEscapes::recoverable);
    }
}

void DifferenceListing::flush() {
    const IoResult written = writeFully(fd_, pending_.text.data(), pending_.text.size());
    if (written.error != 0) {
        throw writeFailure(path_, written.error);
    }
    // Only the text is cleared: the totals in pending_ must go on summing over the whole listing.
    pending_.text.clear();
}

void DifferenceListing::finish() {
    flush();
    if (file_) {
        file_->finish();
    }
}
