/*
 * Turns alignment records into reads laid end to end in shared buffers of bases, qualities and
 * annotation bytes, with the offset where each read ends. add() filters and checks a record,
 * decodes its bases, puts them into the wanted orientation and appends its name and tags;
 * handOver() then lends the buffers out as views rather than copying them here. The buffers are
 * therefore emptied not at the hand-over but by the next primary record that passes the checks, so
 * a caller must be done with a batch before it adds again. Faults in a record end in an exception
 * that names the file and the record.
 */
#include "input/AlignmentBatch.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "base/FileErrors.hpp"
#include "drisk/SequenceCodes.hpp"
#include "input/RecordAnnotation.hpp"
#include "input/RecordNames.hpp"

namespace {

// Two bases a byte of BAM's four-bit encoding, over its whole alphabet "=ACMGRSVTWYHKDBN".
using BasePairs = std::array<std::array<char, 2>, 256>;

// The high four bits hold the earlier base, so byte 0x12 gives "AC" (codes 1 and 2).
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
    // An odd last base sits alone in the high half of its byte: for 5 bases, two whole bytes give
    // four and the third byte gives out[4]. Copying a pair there would write past the read.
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

// The bases of a record of the reverse strand as they were sequenced, in place: the base pairing
// of the canonical form, which loses nothing.
void reverseComplement(char* bases, std::size_t length) {
    std::reverse(bases, bases + length);
    for (std::size_t i = 0; i < length; ++i) {
        bases[i] =
            static_cast<char>(drisk::utils::basePartner[static_cast<unsigned char>(bases[i])]);
    }
}

// The mate number that a record's FLAG gives: of a paired record, 1 for the first and 2 for the
// last of its template; 0 where it is not paired, or is both or neither.
int flagMate(std::uint16_t flag) {
    if ((flag & BAM_FPAIRED) == 0) {
        return 0;
    }
    const bool first = (flag & BAM_FREAD1) != 0;
    const bool last = (flag & BAM_FREAD2) != 0;
    // Equal flags mean both or neither, which name no single mate.
    return first == last ? 0 : first ? 1 : 2;
}

// The bytes of the aux field that begins at `at`, its name and type included; 0 where its data
// would reach past `end`, or its type is none that BAM knows.
std::size_t auxFieldBytes(const std::uint8_t* at, const std::uint8_t* end) {
    const auto left = static_cast<std::size_t>(end - at);
    // Two bytes of name and one of type must be there before at[2] may be read.
    if (left < 3) {
        return 0;
    }
    std::size_t value = 0;
    switch (at[2]) {
    case 'A':
    case 'c':
    case 'C':
        value = 1;
        break;
    case 's':
    case 'S':
        value = 2;
        break;
    case 'i':
    case 'I':
    case 'f':
        value = 4;
        break;
    case 'd':
        value = 8;
        break;
    case 'Z':
    case 'H': {
        // The search is bounded by the record's own data, so text without its terminator is
        // rejected rather than read past the end. The terminator counts towards the value: "ab"
        // takes 3 bytes, the field 6.
        const void* nul = std::memchr(at + 3, '\0', left - 3);
        if (nul == nullptr) {
            return 0;
        }
        value = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (at + 3)) + 1;
        break;
    }
    case 'B': {
        if (left < 8) {
            return 0;
        }
        // BAM stores the count little-endian and at no set alignment, hence byte by byte.
        const std::uint64_t count = std::uint64_t(at[4]) | std::uint64_t(at[5]) << 8 |
                                    std::uint64_t(at[6]) << 16 | std::uint64_t(at[7]) << 24;
        const std::uint64_t size = at[3] == 'c' || at[3] == 'C'                   ? 1
                                   : at[3] == 's' || at[3] == 'S'                 ? 2
                                   : at[3] == 'i' || at[3] == 'I' || at[3] == 'f' ? 4
                                                                                  : 0;
        // The product is taken in 64 bits, where a 32-bit count times 4 cannot overflow, and is
        // checked before it is narrowed.
        if (size == 0 || count * size > left - 8) {
            return 0;
        }
        // The 5 are the element type and the count. Three elements of type 's' give 5 + 6 = 11,
        // and 14 bytes with the name and type.
        value = 5 + static_cast<std::size_t>(count * size);
        break;
    }
    default:
        return 0;
    }
    return value <= left - 3 ? 3 + value : 0;
}

} // namespace

void AlignmentBatch::add(const bam1_t& record, const sam_hdr_t& header) {
    // Counted before the filter, so the number in an error is the record's place among all records
    // of the file, from 1.
    ++records_;
    if ((record.core.flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) != 0) {
        ++census_.notPrimary;
        return;
    }
    // Unmapped and QC-failed records are only counted here; their reads are still taken.
    census_.unmapped += (record.core.flag & BAM_FUNMAP) != 0 ? 1 : 0;
    census_.qcFailed += (record.core.flag & BAM_FQCFAIL) != 0 ? 1 : 0;
    // Past this check a read has at least one base, which the first-quality test and the address
    // of its first base below rely on.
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
    // Emptied only now, so records that are skipped leave the views last handed over intact.
    if (handedOver_) {
        gathered_.clear();
        handedOver_ = false;
    }
    const auto length = static_cast<std::size_t>(record.core.l_qseq);
    const std::size_t at = gathered_.bases.size();
    gathered_.bases.resize(at + length);
    decodeBases(bam_get_seq(&record), length, &gathered_.bases[at]);
    // Restored before any reversal, while the bases still stand in the order that the record's
    // alignment describes.
    if (std::memchr(&gathered_.bases[at], '=', length) != nullptr) {
        try {
            referenceBases_.restore(record, header, &gathered_.bases[at]);
        } catch (const std::runtime_error& error) {
            fail(record, error.what());
        }
    }
    // Qualities share the offsets of the bases, so one list of ends serves both.
    if (fields_.qualities) {
        gathered_.qualities.resize(at + length);
        const std::uint8_t* from = bam_get_qual(&record);
        for (std::size_t i = 0; i < length; ++i) {
            gathered_.qualities[at + i] = static_cast<char>(from[i] + 33);
        }
    }
    if (fields_.asSequenced && (record.core.flag & BAM_FREVERSE) != 0) {
        reverseComplement(&gathered_.bases[at], length);
        if (fields_.qualities) {
            // This read is the last in the buffer, so reversing up to the end touches no other.
            std::reverse(gathered_.qualities.begin() + static_cast<std::ptrdiff_t>(at),
                         gathered_.qualities.end());
        }
    }
    // Ends are running totals: reads of 100 and 150 bases give 100 and 250. The next read begins
    // where the last one ends.
    gathered_.ends.push_back(gathered_.bases.size());
    if (fields_.annotated()) {
        appendAnnotation(record);
        // Added even when the record contributed no bytes, to keep one annotation end per read.
        gathered_.annotations.ends.push_back(gathered_.annotations.bytes.size());
    }
}

void AlignmentBatch::appendAnnotation(const bam1_t& record) {
    std::string& to = gathered_.annotations.bytes;
    if (fields_.names) {
        std::string_view name = bam_get_qname(&record);
        // Run even where the FLAG decides the mate, since the name must lose its marker either
        // way.
        const int markerMate = takeMateMarker(name);
        const int mate = flagMate(record.core.flag);
        annotation::appendName(to, name, mate != 0 ? mate : markerMate);
    }
    // Without tags to look for, the aux data is not walked, so damage in it goes unreported.
    if (!fields_.readGroups && fields_.tagCount == 0) {
        return;
    }
    tags_.clear();
    const std::uint8_t* at = bam_get_aux(&record);
    const std::uint8_t* end = at + bam_get_l_aux(&record);
    while (at < end) {
        // Unlisted tags are measured too, as their length is the only way to the next field. A
        // valid field has at least 4 bytes, so the walk moves on each time.
        const std::size_t bytes = auxFieldBytes(at, end);
        if (bytes == 0) {
            // Too few bytes may be left for even a tag's name.
            fail(record, "has damaged aux data");
        }
        const TagName tag = {static_cast<char>(at[0]), static_cast<char>(at[1])};
        const int place = tags_.placeOf(tag);
        if (place != tag_text::ListedTags::notListed) {
            std::string* value = tags_.fill(place);
            if (value == nullptr) {
                failTag(record, tag, "it is given twice");
            }
            if (place == tag_text::ListedTags::readGroup) {
                if (at[2] != 'Z') {
                    failTag(record, tag, "the read group is not text (type Z)");
                }
                *value = bam_aux2Z(at + 2);
            } else {
                const std::string_view fault = tag_text::normalOfAux(at + 2, *value);
                if (!fault.empty()) {
                    failTag(record, tag, fault);
                }
            }
        }
        at += bytes;
    }
    tags_.appendTo(to);
}

bool AlignmentBatch::handOver(RecordBatch& batch) {
    // Cleared first, so that a false return cannot leave old views in the batch.
    batch.clear();
    if (handedOver_ || gathered_.ends.empty()) {
        return false;
    }
    batch.addViews(gathered_.bases.data(), fields_.qualities ? gathered_.qualities.data() : nullptr,
                   gathered_.ends, fields_.annotated() ? &gathered_.annotations : nullptr);
    // Keeps a second call from handing out the same reads, and tells the next add() to start
    // afresh.
    handedOver_ = true;
    return true;
}

void AlignmentBatch::failTag(const bam1_t& record, TagName tag, std::string_view fault) const {
    throw fileError("malformed record ", records_, " (", quoted(bam_get_qname(&record)), ") in ",
                    quoted(path_), ": the tag ", std::string_view(tag.data(), tag.size()), ": ",
                    fault);
}

void AlignmentBatch::fail(const bam1_t& record, const std::string& why) const {
    throw fileError("primary record ", records_, " (", quoted(bam_get_qname(&record)), ") in ",
                    quoted(path_), " ", why);
}
