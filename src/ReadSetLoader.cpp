/*
 * Loads a read file into a sorted vector of canonical reads. Parser batches are drained on the
 * calling thread, each sequence going through canonical::appendCanonicalRead, and sorting starts
 * only after the source's own errors and the record counts have been checked. Progress text passes
 * through a mutex-guarded sink that can hold it back until release.
 */
#include "ReadSetLoader.hpp"

#include <cstdint>
#include <iostream>
#include <new>
#include <stdexcept>

#include <jellyfish/whole_sequence_parser.hpp>
#include <tbb/parallel_sort.h>

#include "CanonicalRead.hpp"
#include "ReadFileStream.hpp"

namespace {

constexpr std::uint32_t batchesInPool = 40;
constexpr std::uint32_t recordsPerBatch = 100;
constexpr std::uint32_t producers = 1;
constexpr std::uint64_t progressInterval = 1000000;

// One flag per thread: the handler sets it on the thread whose allocation failed, and
// parseReadFile tests it on its own thread, so a failure elsewhere does not mark this load.
thread_local bool allocationFailed = false;

void recordAllocationFailure() {
    allocationFailed = true;
    throw std::bad_alloc();
}

using ReadParser = jellyfish::whole_sequence_parser<ReadFileSource>;

} // namespace

void noteAllocationFailures() {
    std::set_new_handler(recordAllocationFailure);
}

void ProgressSink::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (heldBack_) {
        pending_ += text;
    } else {
        std::cerr << text;
    }
}

// Printing the held text and ending the hold happen under one lock, so a concurrent write either
// joins the pending text or follows it.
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
    // An earlier load on this thread may have left the flag set, which would turn a malformed
    // record into bad_alloc.
    allocationFailed = false;
    ReadFileSource source(path);
    {
        ReadParser parser(batchesInPool, recordsPerBatch, producers, source);
        for (ReadParser::job batch(parser); !batch.is_empty(); batch.next()) {
            if (control.abandoned.load(std::memory_order_relaxed)) {
                throw LoadAbandoned();
            }
            for (std::size_t i = 0; i < batch->nb_filled; ++i) {
                // Tested before the increment, so the first record shows 1 and the next message
                // shows 1000001.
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
    // A parser count of 5 with 4 records handed over names record 5 as malformed, unless an
    // allocation failure on this thread explains the gap.
    if (begun != handedOver) {
        if (allocationFailed) {
            throw std::bad_alloc();
        }
        throw std::runtime_error("malformed record " + std::to_string(begun) + " in '" + path +
                                 "'");
    }
    control.progress.write("sorting the reads\n");
    if (!readSet.empty()) {
        tbb::parallel_sort(readSet.begin(), readSet.end(), ReadOrder());
    }
    return readSet;
}
