// The reads of alignment records (SAM, BAM, CRAM), gathered into batches for the loader. The
// reads of a file are its primary records: secondary and supplementary alignments repeat a read
// that its primary record already holds.
#ifndef ALIGNMENT_BATCH_HPP
#define ALIGNMENT_BATCH_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <htslib/sam.h>

#include "input/ReadBatches.hpp"
#include "input/RecordFields.hpp"

class AlignmentBatch {
public:
    // Each read is taken with the fields asked for: its qualities as FASTQ writes them (phred +
    // 33).
    AlignmentBatch(std::string path, RecordFields fields)
        : path_(std::move(path)), fields_(fields) {}

    // Takes the read of the next record of the file, when the record is primary. Throws
    // std::runtime_error naming the file and the record when a primary record does not hold
    // its whole read (SEQ '*', or hard clips), or its qualities when they are wanted.
    void add(const bam1_t& record);

    // Whether the reads gathered since the last hand-over make a batch.
    bool full() const {
        return !handedOver_ &&
               (gathered_.ends.size() >= maxReads || gathered_.bases.size() >= maxBases);
    }

    // Replaces `batch` with the records gathered since the last hand-over; the views stay valid
    // until the next add(). False, with the batch empty, when there are none.
    bool handOver(RecordBatch& batch);

    // The records seen so far, primary or not.
    std::uint64_t records() const { return records_; }

private:
    static constexpr std::size_t maxReads = 4096;
    static constexpr std::size_t maxBases = std::size_t(1) << 20;

    [[noreturn]] void fail(const bam1_t& record, const std::string& why) const;

    const std::string path_;
    const RecordFields fields_;
    RecordBytes gathered_;
    bool handedOver_ = false; // `gathered_` still backs the views last handed over
    std::uint64_t records_ = 0;
};

#endif
