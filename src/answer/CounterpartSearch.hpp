// The pairing of the diagnosis: each record found in one file only is paired, where it can be,
// with one record found in the other file only, and the pair is classed by how the two differ.
// Each record has one counterpart at most; a record left without one is missing.
#ifndef COUNTERPART_SEARCH_HPP
#define COUNTERPART_SEARCH_HPP

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "answer/DifferingRecords.hpp"

namespace counterparts {

// The shortest part of a read that is found again in a trimmed copy: a shorter trimmed read
// could stand in too many reads to say which one it came from.
constexpr std::size_t shortestTrimmedBases = 16;

// The most substitutions of an edited read. A base-calling or conversion change touches a base
// or two of a read; with five or more, distinct reads of a repeat start to look alike, and the
// pair says less about the change than about the genome.
constexpr std::size_t mostSubstitutions = 4;

// The pieces a read is cut into to find its masked or edited counterpart: of a counterpart
// that differs in fewer places than there are pieces, at least one piece is the same bases.
// Eight find reads with as many as seven Ns; a piece is eight bases at least.
constexpr std::size_t mostPieces = 8;
constexpr std::size_t shortestPiece = 8;

struct PairingFindings {
    // Of the records that differ in their qualities only, how often quality byte `from` in file
    // 1 stands where `to` is in file 2, at [from * 256 + to]; empty where there are none.
    std::vector<std::uint64_t> qualityChanges;
    // Pairs whose mates were exchanged: the two mates of one name with their numbers swapped,
    // or two reads of one mate number that swapped names.
    std::uint64_t mateExchanges = 0;
};

// A key that a record shares with most of its counterparts, so that records grouped by it can
// be paired a group at a time: of the windows of its bases as long as the shortest trimmed read,
// in either orientation and either case, the least under a hash that each `round` draws afresh,
// so that a pair whose change touched the window that kept it apart in one round is likely to
// meet in the next.
std::uint64_t groupKey(std::string_view bases, std::uint64_t round);

// Pairs up the records not yet paired and classes every one: first the same bases (qualities,
// names, mates, read groups, tags), then trimmed reads, then masked and edited ones.
void pairCounterparts(DifferingRecords& held, PairingFindings& findings);

} // namespace counterparts

#endif
