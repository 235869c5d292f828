// One sequencing library as a command line declares it: its format and its read files.
#ifndef READ_LIBRARY_HPP
#define READ_LIBRARY_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LibraryFormat.hpp"

struct ReadLibrary {
    static constexpr std::size_t counterCount = 40;

    LibraryFormat format;
    std::vector<std::string> unmatedFiles;
    std::vector<std::string> mates1Files;
    std::vector<std::string> mates2Files;
    std::vector<std::atomic<std::uint64_t>> counters;

    explicit ReadLibrary(const LibraryFormat& format) : format(format), counters(counterCount) {}

    // Atomics cannot be copied as a vector, so the copy takes the counters slot by slot.
    ReadLibrary(const ReadLibrary& other)
        : format(other.format), unmatedFiles(other.unmatedFiles), mates1Files(other.mates1Files),
          mates2Files(other.mates2Files), counters(counterCount) {
        for (std::size_t i = 0; i < counterCount; ++i) {
            counters[i].store(other.counters[i].load());
        }
    }

    ReadLibrary& operator=(const ReadLibrary&) = delete;
};

#endif
