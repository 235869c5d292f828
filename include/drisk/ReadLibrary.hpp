// One sequencing library as a command line declares it: its format and its read files.
#ifndef DRISK_READ_LIBRARY_HPP
#define DRISK_READ_LIBRARY_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drisk/LibraryFormat.hpp"

struct ReadLibrary {
    static constexpr std::size_t counterCount = 40;

    LibraryFormat format;
    std::vector<std::string> unmatedFiles;
    std::vector<std::string> mates1Files;
    std::vector<std::string> mates2Files;
    std::vector<std::atomic<std::uint64_t>> counters;

    explicit ReadLibrary(const LibraryFormat& format) : format(format), counters(counterCount) {}

    // Atomics cannot be copied as a vector, so the copy takes the counters slot by slot. Other
    // threads may advance the source meanwhile: the copy is not a snapshot of the whole table.
    // Being user-declared, this copy also serves whenever a vector of records relocates.
    ReadLibrary(const ReadLibrary& other)
        : format(other.format), unmatedFiles(other.unmatedFiles), mates1Files(other.mates1Files),
          mates2Files(other.mates2Files), counters(counterCount) {
        for (std::size_t i = 0; i < counterCount; ++i) {
            counters[i].store(other.counters[i].load(), std::memory_order_seq_cst);
        }
    }

    // Nothing assigns whole records; a field-wise assignment would need the same slot-by-slot
    // care as the copy, so it is left out rather than half-done.
    ReadLibrary& operator=(const ReadLibrary&) = delete;
};

#endif
