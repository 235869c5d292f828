// The bases of an aligned record that stand for the reference's: `samtools calmd -e` writes '='
// for each base equal to the reference base it is aligned to. Such a record's read is restored
// from the reference through its CIGAR; without a reference it cannot be.
#ifndef REFERENCE_BASES_HPP
#define REFERENCE_BASES_HPP

#include <memory>
#include <string>

#include <htslib/faidx.h>
#include <htslib/sam.h>

class ReferenceBases {
public:
    // `reference`: the FASTA given with --reference, empty where none was given. It is opened
    // only once a record needs it.
    explicit ReferenceBases(std::string reference) : reference_(std::move(reference)) {}

    // Replaces each '=' among the aligned record's `bases` (its read as stored, of its length)
    // by the reference base it is aligned to; a record aligned nowhere keeps them as bytes of
    // its read. Throws std::runtime_error saying why where it cannot: no reference, an '=' where
    // no reference base is, a reference without the record's sequence. The message is to
    // follow the record's name.
    void restore(const bam1_t& record, const sam_hdr_t& header, char* bases);

private:
    // Makes [from, from + count) of sequence `tid` the window at hand, within its length.
    void bring(const sam_hdr_t& header, int tid, hts_pos_t from, hts_pos_t count);

    struct FaidxClose {
        void operator()(faidx_t* index) const { fai_destroy(index); }
    };
    const std::string reference_;
    std::unique_ptr<faidx_t, FaidxClose> index_;
    // The reference bases at hand: of sequence `tid_`, from `windowStart_` on.
    int tid_ = -1;
    hts_pos_t windowStart_ = 0;
    std::string window_;
};

#endif
