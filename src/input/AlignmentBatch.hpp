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
#include "input/ReferenceBases.hpp"
#include "input/TagText.hpp"

class AlignmentBatch {
public:
    // Each read is taken with the fields asked for: its qualities as FASTQ writes them (phred +
    // 33); as sequenced, a record of the reverse strand reverse-complemented back and its
    // qualities reversed; its name without a mate marker (RecordNames.hpp), its mate number from
    // its FLAG (where it is paired and either the first or the last), else from the marker; its
    // read group and listed tags from its aux data.
    // Bases that stand for the reference's ('=') are restored from `reference` (none given:
    // empty).
    AlignmentBatch(std::string path, RecordFields fields, std::string reference = {})
        : path_(std::move(path)), fields_(fields), tags_(fields),
          referenceBases_(std::move(reference)) {}

    // Takes the read of the next record of the file, when the record is primary. Throws
    // std::runtime_error naming the file and the record when a primary record does not hold
    // its whole read (SEQ '*', or hard clips), or its qualities when they are wanted, or when a
    // listed tag comes twice or its aux data is damaged.
    void add(const bam1_t& record, const sam_hdr_t& header);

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
    const AlignmentCensus& census() const { return census_; }

private:
    static constexpr std::size_t maxReads = 4096;
    static constexpr std::size_t maxBases = std::size_t(1) << 20;

    [[noreturn]] void fail(const bam1_t& record, const std::string& why) const;
    void appendAnnotation(const bam1_t& record);
    [[noreturn]] void failTag(const bam1_t& record, TagName tag, std::string_view fault) const;

    const std::string path_;
    const RecordFields fields_;
    tag_text::ListedTags tags_;
    ReferenceBases referenceBases_;
    RecordBytes gathered_;
    bool handedOver_ = false; // `gathered_` still backs the views last handed over
    std::uint64_t records_ = 0;
    AlignmentCensus census_{true};
};

#endif
