/*
 * Stores records and their notes as two parallel runs and reads them back in pairs.
 * RecordRunsWriter appends one entry to each run per record, and RecordRunsReader advances both
 * together, so position alone ties a note to its record. The counts in a note are packed as
 * variable-length numbers.
 */
#include "answer/DifferingRecordRuns.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "base/FileErrors.hpp"

// The duplicated descriptor can be closed while the run's own stays open, so the run can be read
// again later.
SortedRun reopened(const SortedRun& run) {
    const int fd = ::dup(run.file.fd());
    if (fd < 0) {
        throw fileError("Can't read the differing reads again: ", std::strerror(errno));
    }
    SortedRun copy;
    copy.file = RunFile(fd);
    copy.reads = run.reads;
    copy.bytes = run.bytes;
    copy.longestRead = run.longestRead;
    copy.level = run.level;
    copy.fields = run.fields;
    return copy;
}

RecordRunsWriter::RecordRunsWriter(const std::string& tempDir, RecordFields fields)
    : records_(tempDir, recordRunBlockBytes, fields), notes_(tempDir, recordRunBlockBytes) {}

void RecordRunsWriter::append(std::string_view record, std::string_view note) {
    records_.append(record);
    notes_.append(note);
    recordBytes_ += record.size();
}

RecordRuns RecordRunsWriter::finish() {
    RecordRuns runs;
    runs.records = records_.finish();
    runs.notes = notes_.finish();
    runs.recordBytes = recordBytes_;
    return runs;
}

// Keeps a reference to the vector, which must outlive the reader; the directory's name is copied.
RecordRunsReader::RecordRunsReader(const std::vector<RecordRuns>& runs, const std::string& tempDir)
    : runs_(runs), tempDir_(tempDir) {}

bool RecordRunsReader::next(std::string_view& record, std::string_view& note) {
    // Loops rather than opening one run per call, so that runs without records are passed over.
    for (;;) {
        if (records_ && records_->next(record)) {
            if (!notes_->next(note)) {
                throw fileError("damaged sorted reads in ", quoted(tempDir_),
                                ": the notes of the differing reads end before them");
            }
            return true;
        }
        // at_ is the next run to open. Once all are read, the readers are dropped and further
        // calls return false again.
        if (at_ == runs_.size()) {
            records_.reset();
            notes_.reset();
            return false;
        }
        records_ = std::make_unique<RunReader>(reopened(runs_[at_].records), tempDir_);
        notes_ = std::make_unique<RunReader>(reopened(runs_[at_].notes), tempDir_);
        ++at_;
    }
}

// Low bits go first, and the top bit marks that more bytes follow: 300 becomes 0xAC 0x02.
void appendVarint(std::string& to, std::uint64_t value) {
    while (value >= 0x80) {
        to += static_cast<char>(value | 0x80);
        value >>= 7;
    }
    to += static_cast<char>(value);
}

std::uint64_t readVarint(std::string_view& from) {
    std::uint64_t value = 0;
    // Ten bytes cover 64 bits. Input that ends early, or a tenth byte still marked as continued,
    // leaves the loop for the throw.
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (from.empty()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(from.front());
        from.remove_prefix(1);
        value |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    throw std::runtime_error("damaged sorted reads: a note of the differing reads is cut short");
}

void appendCounts(std::string& note, std::uint64_t inFirst, std::uint64_t inSecond) {
    appendVarint(note, inFirst);
    appendVarint(note, inSecond);
}

void readCounts(std::string_view note, std::uint64_t& inFirst, std::uint64_t& inSecond) {
    // `note` is this function's own view, so the second read starts where the first stopped and
    // the caller's view stays put.
    inFirst = readVarint(note);
    inSecond = readVarint(note);
}
