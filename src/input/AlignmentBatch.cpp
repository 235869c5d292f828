#include "input/AlignmentBatch.hpp"

#include <array>
#include <cstring>
#include <stdexcept>

#include "base/FileErrors.hpp"

namespace {

// Two bases a byte of BAM's four-bit encoding, over its whole alphabet "=ACMGRSVTWYHKDBN".
using BasePairs = std::array<std::array<char, 2>, 256>;

BasePairs makeBasePairs() {
    BasePairs pairs{};
    for (int byte = 0; byte < 256; ++byte) {
        pairs[byte] = {seq_nt16_str[byte >> 4], seq_nt16_str[byte & 0xf]};
    }
    return pairs;
}

const BasePairs basePairs = makeBasePairs();

void decodeBases(const std::uint8_t* packed, std::size_t length, char* out) {
    const std::size_t pairs = length / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        std::memcpy(out + 2 * i, basePairs[packed[i]].data(), 2);
    }
    if (length % 2 != 0) {
        out[length - 1] = basePairs[packed[pairs]][0];
    }
}

bool hardClipped(const bam1_t& record) {
    const std::uint32_t* cigar = bam_get_cigar(&record);
    for (std::uint32_t i = 0; i < record.core.n_cigar; ++i) {
        if (bam_cigar_op(cigar[i]) == BAM_CHARD_CLIP) {
            return true;
        }
    }
    return false;
}

} // namespace

void AlignmentBatch::add(const bam1_t& record) {
    ++records_;
    if ((record.core.flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) != 0) {
        return;
    }
    if (record.core.l_qseq <= 0) {
        fail(record, "has no sequence (SEQ '*')");
    }
    if (hardClipped(record)) {
        fail(record, "is hard-clipped: part of its read is not in the file");
    }
    // htslib marks qualities that the record lacks (QUAL '*') by a first byte of 0xff.
    if (fields_.qualities && bam_get_qual(&record)[0] == 0xff) {
        fail(record, "has no qualities; --qualities needs them");
    }
    if (handedOver_) {
        gathered_.clear();
        handedOver_ = false;
    }
    const auto length = static_cast<std::size_t>(record.core.l_qseq);
    const std::size_t at = gathered_.bases.size();
    gathered_.bases.resize(at + length);
    decodeBases(bam_get_seq(&record), length, &gathered_.bases[at]);
    if (fields_.qualities) {
        gathered_.qualities.resize(at + length);
        const std::uint8_t* from = bam_get_qual(&record);
        for (std::size_t i = 0; i < length; ++i) {
            gathered_.qualities[at + i] = static_cast<char>(from[i] + 33);
        }
    }
    gathered_.ends.push_back(gathered_.bases.size());
}

bool AlignmentBatch::handOver(RecordBatch& batch) {
    batch.clear();
    if (handedOver_ || gathered_.ends.empty()) {
        return false;
    }
    batch.addViews(gathered_.bases.data(), fields_.qualities ? gathered_.qualities.data() : nullptr,
                   gathered_.ends);
    handedOver_ = true;
    return true;
}

void AlignmentBatch::fail(const bam1_t& record, const std::string& why) const {
    throw fileError("primary record ", records_, " (", quoted(bam_get_qname(&record)), ") in ",
                    quoted(path_), " ", why);
}
