// What the read-file fuzz targets share: the fuzz input as a file, a load that may fail, and the
// properties that every read set the loader returns must have.
#ifndef READ_FILE_FUZZING_HPP
#define READ_FILE_FUZZING_HPP

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "driver/ProcessSetup.hpp"
#include "driver/RunPlan.hpp"
#include "input/ReadFileOpening.hpp"
#include "input/RecordAnnotation.hpp"
#include "input/SamTextReader.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/ReadSetLoader.hpp"

// A damaged length field may make a decoder (htslib's CRAM containers most of all) ask for
// gigabytes at once. Under AddressSanitizer that alone costs a hundred times the reading of the
// input, and in use it fails wherever memory is limited: here such a request fails, and the
// failure must be handled cleanly. libFuzzer's own tables take 20 MB when it starts.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace fuzzing {

// The bytes as the contents of a file in memory, named by a path that the loader opens like any
// other. One file serves every load, rewritten each time: a new one for each input would cost
// more than the loading.
inline const std::string& asFile(const std::string& bytes) {
    static const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        std::abort();
    }
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n =
            pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        if (n <= 0) {
            std::abort();
        }
        written += static_cast<std::size_t>(n);
    }
    return path;
}

// The progress text would drown the fuzzer's own output.
inline void silenceStandardError() {
    std::cerr.rdbuf(nullptr);
}

inline void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// A FASTA or FASTQ record starts with the byte that told the two apart (the first one after
// any empty lines), and a SAM record is a line, so there can be no more reads than such bytes or
// lines (a CRAM file has no such bound); and the read set is sorted and made of canonical reads
// only.
inline void checkReadSet(const std::vector<std::string>& readSet, const std::string& text) {
    const std::size_t firstByte = text.find_first_not_of("\r\n");
    if (firstByte != std::string::npos && text.compare(0, 4, "CRAM") != 0) {
        const bool sam = startsSamText(text);
        const char marker = sam ? '\n' : text[firstByte];
        const auto markers =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), marker)) + (sam ? 1 : 0);
        require(readSet.size() <= markers);
    }
    // std::string compares as unsigned bytes: the order the loader sorts in.
    require(std::is_sorted(readSet.begin(), readSet.end()));
    for (const std::string& read : readSet) {
        require(canonical::canonicalRead(read) == read);
    }
}

// The read set of the file, or nothing when the loader rejects it. Rejection is the loader's
// right for damaged input; only crashes and sanitizer reports are faults. The file is read on
// this thread: a reading thread for each of thousands of inputs a second would cost more than
// the loading.
// With `qualities`, the read set holds records: bases, then as many qualities.
inline std::optional<std::vector<std::string>> load(const std::string& bytes,
                                                    bool qualities = false) {
    const std::string& path = asFile(bytes);
    ProgressSink progress;
    RecordFields fields;
    fields.qualities = qualities;
    LoadSettings settings = planFile(UINT64_MAX, fields, 1, openFileLimit());
    settings.input.readAhead = false;
    try {
        // No budget is given, so every read is held, and sorted; no runs are written.
        const LoadedReadSet readSet =
            loadReadSet(path, settings, LoadControl{progress, StopSignal::never()});
        std::vector<std::string> reads;
        std::string buffer;
        for (std::size_t i = 0; i < readSet.held.count(); ++i) {
            reads.emplace_back(readSet.held.read(i, buffer));
        }
        return reads;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Records loaded with their qualities are the reads loaded without, each with qualities of its
// length, in the order of their bases and then of their qualities. A file that loads with
// qualities loads without them too.
inline void checkRecords(const std::vector<std::string>& records,
                         const std::optional<std::vector<std::string>>& reads) {
    require(reads.has_value() && reads->size() == records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        require(records[i].size() % 2 == 0);
        require(canonical::recordBases(records[i]) == (*reads)[i]);
        require(i == 0 || !canonical::recordLess(records[i], records[i - 1], RecordFields{true}));
    }
}

// The reads of the file with every annotated field (names and mates, read groups, a few tags)
// and as sequenced, in the order of the file, canonicalised and sorted; nothing where the reader
// rejects the file. Every record comes with an annotation that reads back as one of those
// fields, each tag in one of the forms of its types.
inline std::optional<std::vector<std::string>> readAnnotated(const std::string& bytes) {
    RecordFields fields;
    fields.names = true;
    fields.readGroups = true;
    fields.asSequenced = true;
    for (const TagName tag : {TagName{'B', 'C'}, TagName{'X', 'B'}, TagName{'X', 'I'}}) {
        fields.tags[fields.tagCount++] = tag;
    }
    InputSettings settings = planFile(UINT64_MAX, fields, 1, openFileLimit()).input;
    settings.readAhead = false;
    settings.placeMate = 2;
    std::vector<std::string> reads;
    try {
        const std::unique_ptr<ReadBatches> file = openReadFile(asFile(bytes), settings);
        RecordBatch batch;
        while (file->next(batch)) {
            require(batch.annotations.size() == batch.size());
            for (std::size_t i = 0; i < batch.size(); ++i) {
                annotation::Fields read;
                try {
                    read = annotation::readFields(batch.annotations[i], fields);
                } catch (const std::logic_error&) {
                    // An annotation that does not read back is the readers' fault, never the
                    // input's.
                    __builtin_trap();
                }
                require(read.mate >= 0 && read.mate <= 2);
                for (std::size_t t = 0; t < fields.tagCount; ++t) {
                    const std::string_view tag = read.tags[t];
                    require(tag.empty() ||
                            (tag.size() >= 2 && tag[1] == ':' &&
                             std::string_view("AifZHB").find(tag[0]) != std::string_view::npos));
                }
                reads.push_back(canonical::canonicalRead(std::string(batch.reads[i])));
            }
        }
        file->finish();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::sort(reads.begin(), reads.end());
    return reads;
}

} // namespace fuzzing

#endif
