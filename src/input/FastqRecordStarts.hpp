// Split points for parsing in parallel, found by resynchronising on record boundaries: where a
// plain FASTQ file may be cut so that its parts can be parsed at once: at the start of a record of
// four lines (header, sequence, separator, qualities as many as the bases), which the next record,
// or an empty line, follows. A quality line may begin with '@', so a line that begins with '@' is
// taken for a record start only when the whole record, and the start of the next, agree. A cut
// found here is a guess that the parse confirms: the part before it must end with a whole record
// exactly there.
#ifndef FASTQ_RECORD_STARTS_HPP
#define FASTQ_RECORD_STARTS_HPP

#include <cstdint>
#include <string>
#include <string_view>

class FileText;

// No record start was found.
constexpr std::uint64_t noRecordStart = UINT64_MAX;

// Whether `text`, the first bytes of a file, begins (after empty lines) with records of four
// lines each, as far as it holds whole ones; false when it holds none. `ended`: the text is
// the whole file.
bool beginsWithFourLineRecords(std::string_view text, bool ended);

// The same for the first fourLineRecordsLookedAt bytes of the text of `textBytes` of a regular
// file, read beside whatever reads it otherwise; false when it cannot be read (the reader that
// takes it reports the fault).
constexpr std::uint64_t fourLineRecordsLookedAt = std::uint64_t(64) << 10;
bool fileBeginsWithFourLineRecords(FileText& text, std::uint64_t textBytes);

// The first offset in [from, to) of the text of `textBytes` of a regular file where a record of
// four lines starts, looked for in the first `searchBytes` from `from`; noRecordStart if there is
// none or the file cannot be read (the parse then reports the fault). `window` is where the bytes
// looked at are read to, kept by the caller from search to search.
std::uint64_t fourLineRecordStart(FileText& text, std::uint64_t textBytes, std::uint64_t from,
                                  std::uint64_t to, std::uint64_t searchBytes, std::string& window);

#endif
