#include "ReadSetLoader.hpp"

#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

#include <jellyfish/whole_sequence_parser.hpp>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include "CanonicalRead.hpp"
#include "ReadFileStream.hpp"

namespace {

constexpr std::uint32_t batchesInPool = 40;
constexpr std::uint32_t recordsPerBatch = 100;
constexpr std::uint32_t producers = 1;
constexpr std::uint64_t progressInterval = 1000000;

thread_local bool allocationFailed = false;

void recordAllocationFailure() {
    allocationFailed = true;
    throw std::bad_alloc();
}

using ReadParser = jellyfish::whole_sequence_parser<ReadFileSource>;

// A read in the sort: its first twelve bytes as big-endian numbers (zero past its end) and its
// position in the read set. Most comparisons are settled by the numbers alone, in memory that
// lies together, instead of by chasing every string to its place on the heap; sixteen bytes
// an entry keep the sort's extra memory small beside the reads.
struct SortEntry {
    std::uint64_t lead;
    std::uint32_t next;
    std::uint32_t position;
};

template <typename Word> Word bigEndianWord(const std::string& read, std::size_t offset) {
    Word word = 0;
    for (std::size_t i = offset; i < offset + sizeof(Word); ++i) {
        const auto byte = i < read.size() ? static_cast<unsigned char>(read[i]) : 0U;
        word = static_cast<Word>((word << 8) | byte);
    }
    return word;
}

// The entries' order is the reads' byte order: numbers that differ differ first where the
// reads do (a read's end reads as zero, below or equal to any byte the other may hold there),
// and equal numbers leave the decision to the whole reads.
struct SortEntryOrder {
    const std::string* reads;

    bool operator()(const SortEntry& a, const SortEntry& b) const {
        if (a.lead != b.lead) {
            return a.lead < b.lead;
        }
        if (a.next != b.next) {
            return a.next < b.next;
        }
        return ReadOrder()(reads[a.position], reads[b.position]);
    }
};

// The sort uses every core by itself; one sort at a time also keeps the working memory of only
// one of them alive when both files are loading.
std::mutex sortMutex;

void sortReadSet(std::vector<std::string>& readSet) {
    const std::size_t n = readSet.size();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        tbb::parallel_sort(readSet.begin(), readSet.end(), ReadOrder());
        return;
    }
    std::lock_guard<std::mutex> oneSortAtATime(sortMutex);
    std::vector<SortEntry> entries(n);
    tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
        entries[i] =
            SortEntry{bigEndianWord<std::uint64_t>(readSet[i], 0),
                      bigEndianWord<std::uint32_t>(readSet[i], 8), static_cast<std::uint32_t>(i)};
    });
    tbb::parallel_sort(entries.begin(), entries.end(), SortEntryOrder{readSet.data()});
    // Only the order is needed from here on; dropping the keys before the strings are gathered
    // keeps the two buffers from being held at once.
    std::vector<std::uint32_t> order(n);
    tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) { order[i] = entries[i].position; });
    std::vector<SortEntry>().swap(entries);
    std::vector<std::string> sorted(n);
    tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) { sorted[i].swap(readSet[order[i]]); });
    readSet.swap(sorted);
}

} // namespace

void noteAllocationFailures() {
    std::set_new_handler(recordAllocationFailure);
}

void startWorkerThreads() {
    // Every thread is held until all have arrived, so none can leave a task for another to
    // start; the deadline covers a scheduler that hands out fewer threads than it counts.
    const int threads = tbb::this_task_arena::max_concurrency();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    std::atomic<int> arrived{0};
    tbb::parallel_for(
        0, threads,
        [&](int) {
            arrived.fetch_add(1);
            while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        },
        tbb::static_partitioner());
}

void ProgressSink::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (heldBack_) {
        pending_ += text;
    } else {
        std::cerr << text;
    }
}

void ProgressSink::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::cerr << pending_;
    pending_.clear();
    pending_.shrink_to_fit();
    heldBack_ = false;
}

std::vector<std::string> parseReadFile(const std::string& path) {
    ProgressSink progress;
    const std::atomic<bool> neverAbandoned{false};
    return parseReadFile(path, LoadControl{progress, neverAbandoned});
}

std::vector<std::string> parseReadFile(const std::string& path, LoadControl control) {
    std::vector<std::string> readSet;
    std::uint64_t handedOver = 0;
    std::uint64_t begun = 0;
    allocationFailed = false;
    ReadFileSource source(path);
    {
        ReadParser parser(batchesInPool, recordsPerBatch, producers, source);
        for (ReadParser::job batch(parser); !batch.is_empty(); batch.next()) {
            if (control.abandoned.load(std::memory_order_relaxed)) {
                throw LoadAbandoned();
            }
            for (std::size_t i = 0; i < batch->nb_filled; ++i) {
                if (handedOver % progressInterval == 0) {
                    control.progress.write("\r\rprocessed " + std::to_string(handedOver + 1) +
                                           " reads");
                }
                ++handedOver;
                canonical::appendCanonicalRead(batch->data[i].seq, readSet);
            }
        }
        begun = parser.nb_reads();
    }
    // A read error or damaged compressed data comes first: it is what cut the records short.
    source.throwIfFailed();
    // Not only the parser swallows an allocation failure: getline keeps the part of a line it
    // could store and just marks the stream bad, so a record may be cut short without one lost.
    if (allocationFailed) {
        throw std::bad_alloc();
    }
    if (begun != handedOver) {
        throw std::runtime_error("malformed record " + std::to_string(begun) + " in '" + path +
                                 "'");
    }
    control.progress.write("sorting the reads\n");
    if (!readSet.empty()) {
        sortReadSet(readSet);
    }
    return readSet;
}
