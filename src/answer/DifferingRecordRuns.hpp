// Differing records that the diagnosis holds on disk: sorted runs of the records, in the order
// they were given, and beside them a run of the same length whose entries say something of each
// record (its counts, or what its pairing found), read back in step with it. The runs can be
// read more than once: each reader reads a copy of its own.
#ifndef DIFFERING_RECORD_RUNS_HPP
#define DIFFERING_RECORD_RUNS_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/RecordFields.hpp"
#include "readset/RunFormat.hpp"

struct RecordRuns {
    SortedRun records;
    SortedRun notes;
    std::uint64_t recordBytes = 0; // of the records as given
};

// The bytes of the runs' blocks: a reader or writer is open for each of a round's groups at once.
constexpr std::size_t recordRunBlockBytes = std::size_t(64) << 10;

// Another descriptor of the same file, read from its start.
SortedRun reopened(const SortedRun& run);

class RecordRunsWriter {
public:
    RecordRunsWriter(const std::string& tempDir, RecordFields fields);

    void append(std::string_view record, std::string_view note);
    RecordRuns finish();

private:
    RunWriter records_;
    RunWriter notes_;
    std::uint64_t recordBytes_ = 0;
};

// The records and notes of the runs, one after another.
class RecordRunsReader {
public:
    RecordRunsReader(const std::vector<RecordRuns>& runs, const std::string& tempDir);

    bool next(std::string_view& record, std::string_view& note);

private:
    const std::vector<RecordRuns>& runs_;
    const std::string tempDir_;
    std::size_t at_ = 0;
    std::unique_ptr<RunReader> records_;
    std::unique_ptr<RunReader> notes_;
};

// A note of a record's two counts.
void appendCounts(std::string& note, std::uint64_t inFirst, std::uint64_t inSecond);
// Throws when the note ends too soon, as a damaged run would.
void readCounts(std::string_view note, std::uint64_t& inFirst, std::uint64_t& inSecond);

// Numbers in notes, seven bits a byte; readVarint moves `from` on past it.
void appendVarint(std::string& to, std::uint64_t value);
std::uint64_t readVarint(std::string_view& from);

#endif
