// An additive multiset hash, which no order of the elements changes: the digest of a multiset of
// canonical reads (or, with qualities, canonical records): the sum, modulo 2^128, of the 128-bit
// XXH3 hash of each, with the number of reads and of their bases. A sum does not see the order of
// the reads, and the digests of the parts of a file add up to the digest of the whole; a digest
// file holds such sums, and a read file is digested as it streams.
#ifndef READ_DIGEST_HPP
#define READ_DIGEST_HPP

#include <cstdint>
#include <string>
#include <string_view>

#include "input/RecordFields.hpp"

// What was hashed for each read; the digests of different kinds never compare.
enum class DigestKind {
    canonicalReads,   // the bases of the canonical read
    canonicalRecords, // the bases, "\n" and the qualities of the canonical record
};

// The kind that digests records of `fields`.
DigestKind digestKindOf(RecordFields fields);

// "canonical-reads/1" or "canonical-records/1", as a digest line names its kind.
const char* digestKindName(DigestKind kind);

struct ReadDigest {
    DigestKind kind = DigestKind::canonicalReads;
    std::uint64_t high = 0; // the sum modulo 2^128, its upper and lower 64 bits
    std::uint64_t low = 0;
    std::uint64_t reads = 0;
    std::uint64_t bases = 0;
};

// Adds the 128-bit hash of one read (or of a part's digest) to the sum, modulo 2^128.
inline void addToSum(ReadDigest& digest, std::uint64_t high, std::uint64_t low) {
    const std::uint64_t sum = digest.low + low;
    digest.high += high + (sum < low ? 1 : 0);
    digest.low = sum;
}

// The sum as 32 lower-case hexadecimal digits, the most significant first.
std::string digestHex(const ReadDigest& digest);

// Sets the sum from 32 lower-case hexadecimal digits; false, leaving it as it was, for anything
// else.
bool parseDigestHex(std::string_view text, ReadDigest& digest);

#endif
