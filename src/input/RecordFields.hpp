// What each record of a run carries: its bases always, and beside them the fields the command
// line asks for. The readers take a record's fields as this says; the held reads, the sorted
// runs, the order of records, the comparison, the listing, the summary and the digest ask it
// how a record is laid out and shown, instead of each taking flags of their own. A field that
// records come to carry is a member here, filled by the readers and shown by the outputs.
//
// A plain value of flags, passed by value: it is asked on the per-read path, where it must cost
// no more than the flag it stands for.
#ifndef RECORD_FIELDS_HPP
#define RECORD_FIELDS_HPP

#include <cstddef>

struct RecordFields {
    // As many quality bytes as bases, which a held or streamed record holds after its bases
    // (--qualities); without them, a record is its read alone.
    bool qualities = false;

    // The bytes of a held or streamed record whose read has `bases` bases.
    constexpr std::size_t recordBytes(std::size_t bases) const {
        return qualities ? 2 * bases : bases;
    }
    // The bases of a held or streamed record of `bytes` bytes.
    constexpr std::size_t basesOf(std::size_t bytes) const { return qualities ? bytes / 2 : bytes; }
};

#endif
