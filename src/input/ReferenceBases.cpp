/*
 * Replaces '=' in an aligned read by the reference base at the same position, found by walking the
 * CIGAR. restore first has bring load the stretch of reference that the record spans, then copies
 * from it. The index and one window of upper-cased bases are kept between calls, so records that
 * follow each other closely seldom cause another fetch. Since calls change this state, one object
 * cannot serve several threads at once without locking.
 */
#include "input/ReferenceBases.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/FileErrors.hpp"

namespace {

// Records of a sorted file come in the order of the reference: a window this long serves many.
constexpr hts_pos_t windowBases = hts_pos_t(1) << 20;

} // namespace

void ReferenceBases::bring(const sam_hdr_t& header, int tid, hts_pos_t from, hts_pos_t count) {
    // The window is reused only if it covers the whole span asked for; a record reaching past its
    // end causes a new fetch starting at that record.
    if (tid == tid_ && from >= windowStart_ &&
        from + count <= windowStart_ + static_cast<hts_pos_t>(window_.size())) {
        return;
    }
    if (!index_) {
        // Opened on first need and then kept; FAI_CREATE has htslib build the index where there is
        // none.
        index_.reset(fai_load3(reference_.c_str(), nullptr, nullptr, FAI_CREATE));
        if (!index_) {
            throw std::runtime_error(errorText("needs its reference, and the reference ",
                                               quoted(reference_), " cannot be indexed"));
        }
    }
    const char* name = sam_hdr_tid2name(&header, tid);
    if (name == nullptr || !faidx_has_seq(index_.get(), name)) {
        throw std::runtime_error(errorText("is aligned to ", quoted(name ? name : "?"),
                                           ", which the reference ", quoted(reference_),
                                           " does not hold"));
    }
    hts_pos_t got = 0;
    // The end is inclusive, hence the - 1: for `from` 5,000 and `count` 150 this asks for 5,000 to
    // 1,053,575. Near the end of the sequence fewer bases come back, which is an error only when
    // they do not cover `count`.
    char* bases =
        faidx_fetch_seq64(index_.get(), name, from, from + std::max(count, windowBases) - 1, &got);
    if (bases == nullptr || got < count) {
        std::free(bases);
        throw std::runtime_error(errorText("is aligned beyond the end of ", quoted(name),
                                           " in the reference ", quoted(reference_)));
    }
    window_.assign(bases, static_cast<std::size_t>(got));
    std::free(bases);
    // Soft-masked reference bases are lower-case, and would otherwise put lower case into the
    // restored read.
    std::transform(window_.begin(), window_.end(), window_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Set only after a successful fetch, so the errors thrown above leave the old window and its
    // position matching.
    tid_ = tid;
    windowStart_ = from;
}

void ReferenceBases::restore(const bam1_t& record, const sam_hdr_t& header, char* bases) {
    // An '=' of a record aligned nowhere stands for no reference base: a byte of its read.
    if ((record.core.flag & BAM_FUNMAP) != 0 || record.core.tid < 0 || record.core.n_cigar == 0) {
        return;
    }
    if (reference_.empty()) {
        throw std::runtime_error("has '=' bases, which stand for the reference's (samtools calmd "
                                 "-e): give the reference with --reference FASTA");
    }
    const std::uint32_t* cigar = bam_get_cigar(&record);
    bring(header, record.core.tid, record.core.pos, bam_cigar2rlen(record.core.n_cigar, cigar));
    const char* aligned = window_.data() + (record.core.pos - windowStart_);
    std::size_t query = 0;
    for (std::uint32_t i = 0; i < record.core.n_cigar; ++i) {
        const auto length = static_cast<std::size_t>(bam_cigar_oplen(cigar[i]));
        // Bit 1 says that the operation uses up read bases, bit 2 reference bases. With 2S3M1D2M,
        // read bases 2 to 4 take aligned positions 0 to 2, the deletion skips position 3, and read
        // bases 5 and 6 take 4 and 5.
        const int type = bam_cigar_type(bam_cigar_op(cigar[i]));
        const bool onQuery = (type & 1) != 0;
        const bool onReference = (type & 2) != 0;
        if (onQuery && onReference) {
            for (std::size_t k = 0; k < length; ++k) {
                if (bases[query + k] == '=') {
                    bases[query + k] = aligned[k];
                }
            }
        } else if (onQuery && std::memchr(bases + query, '=', length) != nullptr) {
            // Insertions and soft clips use read bases only, so there is nothing to put in place
            // of an '=' there.
            throw std::runtime_error("has an '=' base where it is aligned to no reference base");
        }
        query += onQuery ? length : 0;
        aligned += onReference ? length : 0;
    }
}
