// An additive multiset hash, which no order of the elements changes: the digest of a multiset of
// canonical reads (or, with qualities, canonical records; with more fields, records as they are
// held, DigestKind): the sum, modulo 2^128, of the 128-bit
// XXH3 hash of each, with the number of reads and of their bases. A sum does not see the order of
// the reads, and the digests of the parts of a file add up to the digest of the whole; a digest
// file holds such sums, and a read file is digested as it streams.
#ifndef READ_DIGEST_HPP
#define READ_DIGEST_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/RecordFields.hpp"

// What was hashed for each read: the fields of its record. Each field set is a kind of its own,
// and the digests of different kinds never compare.
//
// A kind is named "BASE[+ignore-case][+names+mates][+read-groups][+tags=T1,T2,...]/1", the fields
// in that order, where BASE is "canonical-reads" (the bases of the canonical read),
// "canonical-records" (the bases, "\n" and the qualities of the canonical record), or
// "sequenced-reads" and "sequenced-records" for the same as sequenced; "+ignore-case": of the
// bases upper-cased. A record with an annotation is hashed as it is
// held: its bases, its qualities where carried, its annotation and the annotation's length.
struct DigestKind {
    RecordFields fields;

    friend bool operator==(const DigestKind& a, const DigestKind& b) {
        return a.fields == b.fields;
    }
    friend bool operator!=(const DigestKind& a, const DigestKind& b) { return !(a == b); }
};

// The kind that digests records of `fields`.
DigestKind digestKindOf(RecordFields fields);

// The kind's name, as a digest line names it: "canonical-reads/1", "canonical-records/1",
// "canonical-records+names+mates/1", ...
std::string digestKindName(DigestKind kind);

// The kind of that name; false, leaving `kind` as it was, for any other text.
bool parseDigestKind(std::string_view name, DigestKind& kind);

// The sums of a multiset of reads: of their hashes, modulo 2^128, and of their number and bases.
struct DigestSums {
    std::uint64_t high = 0; // the sum modulo 2^128, its upper and lower 64 bits
    std::uint64_t low = 0;
    std::uint64_t reads = 0;
    std::uint64_t bases = 0;
};

// The sums of the records of one read group: of those whose RG is `readGroup`, or of those
// without one.
struct ReadGroupSums {
    bool hasReadGroup = false;
    std::string readGroup;
    DigestSums sums;
};

// Whether group `a` comes before `b` among a digest's groups: those without a read group first,
// then by name.
inline bool readGroupBefore(const ReadGroupSums& a, const ReadGroupSums& b) {
    return a.hasReadGroup != b.hasReadGroup ? !a.hasReadGroup : a.readGroup < b.readGroup;
}

struct ReadDigest : DigestSums {
    DigestKind kind;
    // Where the kind has read groups: the sums of each group, in readGroupBefore order, which add
    // up to the whole.
    std::vector<ReadGroupSums> readGroups;
};

// Adds the 128-bit hash of one read (or of a part's digest) to the sum, modulo 2^128.
inline void addToSum(DigestSums& digest, std::uint64_t high, std::uint64_t low) {
    const std::uint64_t sum = digest.low + low;
    digest.high += high + (sum < low ? 1 : 0);
    digest.low = sum;
}

// Adds the sums of a part (its reads, bases and hash sum) to the total.
inline void addSums(DigestSums& total, const DigestSums& part) {
    total.reads += part.reads;
    total.bases += part.bases;
    addToSum(total, part.high, part.low);
}

// Adds a part's sums of one read group to those of its group among `groups`, keeping them in
// readGroupBefore order.
void addToReadGroup(std::vector<ReadGroupSums>& groups, const ReadGroupSums& part);

// The sum as 32 lower-case hexadecimal digits, the most significant first.
std::string digestHex(const DigestSums& digest);

// Sets the sum from 32 lower-case hexadecimal digits; false, leaving it as it was, for anything
// else.
bool parseDigestHex(std::string_view text, DigestSums& digest);

#endif
