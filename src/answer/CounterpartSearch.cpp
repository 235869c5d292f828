#include "answer/CounterpartSearch.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "answer/RecordKeys.hpp"
#include "input/RecordAnnotation.hpp"
#include "readset/CanonicalRead.hpp"

namespace counterparts {

namespace {

using Index = std::uint32_t;

// Pairs the surplus copies of two records, as many as both have left; a record's first
// counterpart is the one it is shown with.
void link(DifferingRecords& held, Index a, Index b, DifferenceClass kind) {
    DifferingRecord& x = held.records[a];
    DifferingRecord& y = held.records[b];
    const std::uint64_t copies = std::min(x.surplus() - x.taken, y.surplus() - y.taken);
    for (const auto& [record, other] : {std::make_pair(&x, b), std::make_pair(&y, a)}) {
        record->taken += copies;
        if (record->counterpart == DifferingRecord::noCounterpart) {
            record->counterpart = other;
            record->kind = kind;
        }
    }
}

bool open(const DifferingRecords& held, Index i) {
    return held.records[i].open();
}

// The records whose surplus is in one file, of which some is still without a counterpart.
template <typename Visit> void forOpen(const DifferingRecords& held, bool first, Visit visit) {
    for (Index i = 0; i < held.records.size(); ++i) {
        if (open(held, i) && held.records[i].surplusInFirst() == first) {
            visit(i);
        }
    }
}

// How two records of the same bases differ: in one field alone, or else unexplained.
DifferenceClass fieldDifference(const RecordParts& a, const RecordParts& b,
                                const RecordFields& fields) {
    const bool qualities = a.qualities != b.qualities;
    if (a.annotation == b.annotation) {
        return qualities ? DifferenceClass::qualities : DifferenceClass::unexplained;
    }
    const annotation::Fields x = annotation::readFields(a.annotation, fields);
    const annotation::Fields y = annotation::readFields(b.annotation, fields);
    int differing = qualities ? 1 : 0;
    DifferenceClass kind = DifferenceClass::qualities;
    const auto note = [&](bool differs, DifferenceClass field) {
        if (differs) {
            ++differing;
            kind = field;
        }
    };
    note(x.name != y.name, DifferenceClass::names);
    note(x.mate != y.mate, DifferenceClass::mates);
    note(x.hasReadGroup != y.hasReadGroup || x.readGroup != y.readGroup,
         DifferenceClass::readGroups);
    bool tags = false;
    for (std::size_t t = 0; t < fields.tagCount; ++t) {
        tags = tags || x.tags[t] != y.tags[t];
    }
    note(tags, DifferenceClass::tags);
    return differing == 1 ? kind : DifferenceClass::unexplained;
}

void tallyQualities(std::string_view from, std::string_view to, PairingFindings& findings) {
    if (findings.qualityChanges.empty()) {
        findings.qualityChanges.assign(256 * 256, 0);
    }
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
        ++findings.qualityChanges[static_cast<unsigned char>(from[i]) * 256 +
                                  static_cast<unsigned char>(to[i])];
    }
}

// The quality of file 2 that most bases of each quality of file 1 became.
std::vector<unsigned char> commonestChanges(const PairingFindings& findings) {
    std::vector<unsigned char> commonest(256, 0);
    for (std::size_t from = 0; from < 256 && !findings.qualityChanges.empty(); ++from) {
        std::uint64_t most = 0;
        for (std::size_t to = 0; to < 256; ++to) {
            if (findings.qualityChanges[from * 256 + to] > most) {
                most = findings.qualityChanges[from * 256 + to];
                commonest[from] = static_cast<unsigned char>(to);
            }
        }
    }
    return commonest;
}

// The bases whose quality became what most of its kind became.
std::size_t agreement(std::string_view from, std::string_view to,
                      const std::vector<unsigned char>& commonest) {
    std::size_t agreeing = 0;
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) {
        agreeing +=
            commonest[static_cast<unsigned char>(from[i])] == static_cast<unsigned char>(to[i]) ? 1
                                                                                                : 0;
    }
    return agreeing;
}

// How likely a counterpart of the same bases is the record itself: one of a single field
// changed before one of more, and of those one that kept its name (its mate number swapped, its
// qualities changed) before one of another name, which is another read of the same bases.
int likelihood(DifferenceClass kind) {
    return kind == DifferenceClass::unexplained ? 0 : kind == DifferenceClass::names ? 1 : 2;
}

// Records of the same bases. Where several of file 2 have the bases of one of file 1 (copies
// of a read with other qualities or names), the likeliest is taken, and among records of other
// qualities the one that agrees best with the map that the records of a single candidate gave.
void pairSameBases(DifferingRecords& held, PairingFindings& findings) {
    RecordKeys second;
    forOpen(held, false, [&](Index i) { second.add(record_keys::hashOf(held.bases(i)), i); });
    if (second.empty()) {
        return;
    }
    second.seal();
    std::vector<Index> found;
    const auto candidatesOf = [&](Index i) {
        found.clear();
        const std::string_view bases = held.bases(i);
        const RecordKeys::Range range = second.of(record_keys::hashOf(bases));
        for (auto at = range.first; at != range.second; ++at) {
            if (open(held, at->record) && held.bases(at->record) == bases) {
                found.push_back(at->record);
            }
        }
    };
    const auto pair = [&](Index i, Index candidate, DifferenceClass kind) {
        link(held, i, candidate, kind);
        if (kind == DifferenceClass::qualities) {
            tallyQualities(held.parts(i).qualities, held.parts(candidate).qualities, findings);
        }
    };
    std::vector<Index> several;
    forOpen(held, true, [&](Index i) {
        candidatesOf(i);
        if (found.size() == 1) {
            pair(i, found[0], fieldDifference(held.parts(i), held.parts(found[0]), held.fields));
        } else if (found.size() > 1) {
            several.push_back(i);
        }
    });
    const std::vector<unsigned char> commonest = commonestChanges(findings);
    for (const Index i : several) {
        const RecordParts parts = held.parts(i);
        candidatesOf(i);
        Index best = DifferingRecord::noCounterpart;
        DifferenceClass bestKind = DifferenceClass::unexplained;
        std::size_t bestAgreement = 0;
        for (const Index candidate : found) {
            const RecordParts other = held.parts(candidate);
            const DifferenceClass kind = fieldDifference(parts, other, held.fields);
            const std::size_t agreeing =
                kind == DifferenceClass::qualities
                    ? agreement(parts.qualities, other.qualities, commonest)
                    : 0;
            const bool better = best == DifferingRecord::noCounterpart ||
                                likelihood(kind) > likelihood(bestKind) ||
                                (kind == bestKind && agreeing > bestAgreement);
            if (better) {
                best = candidate;
                bestKind = kind;
                bestAgreement = agreeing;
            }
        }
        if (best != DifferingRecord::noCounterpart && open(held, i)) {
            pair(i, best, bestKind);
        }
    }
    // A read of several copies whose copies changed apart: each may have its own counterpart.
    forOpen(held, true, [&](Index i) {
        candidatesOf(i);
        for (const Index candidate : found) {
            if (open(held, i) && open(held, candidate)) {
                pair(i, candidate,
                     fieldDifference(held.parts(i), held.parts(candidate), held.fields));
            }
        }
    });
}

struct Renaming {
    std::string_view from;
    std::string_view to;
    int fromMate;
    int toMate;
    Index record; // in file 1
};

// Pairs whose mates were exchanged: two reads that took each other's names with their mate
// numbers kept (a read moved to another pair, its place taken by that pair's mate), which are
// classed mates; and the two reads of one name whose mate numbers were swapped.
void findMateExchanges(DifferingRecords& held, PairingFindings& findings) {
    if (!held.fields.names) {
        return;
    }
    std::vector<Renaming> renamings;
    for (Index i = 0; i < held.records.size(); ++i) {
        const DifferingRecord& record = held.records[i];
        if (!record.surplusInFirst() || record.counterpart == DifferingRecord::noCounterpart ||
            (record.kind != DifferenceClass::names && record.kind != DifferenceClass::mates)) {
            continue;
        }
        const annotation::Fields x = annotation::readFields(held.parts(i).annotation, held.fields);
        const annotation::Fields y =
            annotation::readFields(held.parts(record.counterpart).annotation, held.fields);
        renamings.push_back({x.name, y.name, x.mate, y.mate, i});
    }
    const auto order = [](const Renaming& a, const Renaming& b) {
        return std::tie(a.from, a.to, a.fromMate, a.toMate) <
               std::tie(b.from, b.to, b.fromMate, b.toMate);
    };
    std::sort(renamings.begin(), renamings.end(), order);
    std::vector<bool> counted(renamings.size(), false);
    for (std::size_t r = 0; r < renamings.size(); ++r) {
        const Renaming& renaming = renamings[r];
        if (counted[r]) {
            continue;
        }
        // The exchange that undoes this one: the other read of the pair.
        const Renaming reverse{renaming.to, renaming.from, renaming.toMate, renaming.fromMate, 0};
        auto match = std::lower_bound(renamings.begin(), renamings.end(), reverse, order);
        while (match != renamings.end() && !order(reverse, *match) &&
               counted[static_cast<std::size_t>(match - renamings.begin())]) {
            ++match;
        }
        if (match == renamings.end() || order(reverse, *match) ||
            static_cast<std::size_t>(match - renamings.begin()) == r) {
            continue;
        }
        counted[r] = true;
        counted[static_cast<std::size_t>(match - renamings.begin())] = true;
        ++findings.mateExchanges;
        for (const Index i : {renaming.record, match->record}) {
            held.records[i].kind = DifferenceClass::mates;
            held.records[held.records[i].counterpart].kind = DifferenceClass::mates;
        }
    }
}

// The reverse complement of a read, in `to`.
void reverseComplementInto(std::string_view read, std::string& to) {
    to.resize(read.size());
    canonical::writeCanonicalBytes(read, true, 0, read.size(), to.data());
}

// A shorter read of the other file that a read holds, from `start` bases on, with `end` of its
// bases after it.
struct TrimmedCandidate {
    Index longer;
    Index shorter;
    std::uint32_t start;
    std::uint32_t end;
};

// The ends as they are compared: in the canonical orientation either end may come first.
std::pair<std::uint32_t, std::uint32_t> endsOf(const TrimmedCandidate& c, bool asSequenced) {
    return asSequenced || c.start <= c.end ? std::make_pair(c.start, c.end)
                                           : std::make_pair(c.end, c.start);
}

// The shorter reads of the other file that an open read holds, in either orientation.
std::vector<TrimmedCandidate> trimmedCandidates(const DifferingRecords& held) {
    constexpr std::size_t k = shortestTrimmedBases;
    // Enough for a read that overlaps a few others of a deep library; beyond, it is one of a
    // repeat, whose copies say nothing of which was trimmed from which.
    constexpr std::size_t mostCandidates = 16;
    RecordKeys starts[2]; // of the open reads of file 1, of file 2, by their first k bases
    std::size_t shortest[2] = {SIZE_MAX, SIZE_MAX};
    for (int side = 0; side < 2; ++side) {
        forOpen(held, side == 0, [&](Index i) {
            const std::string_view bases = held.bases(i);
            if (bases.size() >= k) {
                starts[side].add(record_keys::hashOf(bases.substr(0, k)), i);
                shortest[side] = std::min(shortest[side], bases.size());
            }
        });
        starts[side].seal();
    }
    const std::uint64_t power = record_keys::powerOf(k - 1);
    std::vector<TrimmedCandidate> candidates;
    std::string reversed;
    for (Index i = 0; i < held.records.size(); ++i) {
        if (!open(held, i)) {
            continue;
        }
        const int other = held.records[i].surplusInFirst() ? 1 : 0;
        const std::string_view bases = held.bases(i);
        if (bases.size() <= shortest[other] || starts[other].empty()) {
            continue;
        }
        reverseComplementInto(bases, reversed);
        std::size_t found = 0;
        for (const bool flipped : {false, true}) {
            const std::string_view read = flipped ? std::string_view(reversed) : bases;
            std::uint64_t hash = record_keys::hashOf(read.substr(0, k));
            for (std::size_t at = 0; at + k <= read.size() && found < mostCandidates; ++at) {
                if (at > 0) {
                    hash = record_keys::rolledHash(hash, read[at - 1], read[at + k - 1], power);
                }
                const RecordKeys::Range range = starts[other].of(hash);
                for (auto entry = range.first; entry != range.second && found < mostCandidates;
                     ++entry) {
                    const std::string_view part = held.bases(entry->record);
                    if (part.size() >= read.size() || at + part.size() > read.size() ||
                        std::memcmp(read.data() + at, part.data(), part.size()) != 0) {
                        continue;
                    }
                    const auto before = static_cast<std::uint32_t>(at);
                    const auto after = static_cast<std::uint32_t>(read.size() - at - part.size());
                    candidates.push_back(
                        {i, entry->record, flipped ? after : before, flipped ? before : after});
                    ++found;
                }
            }
        }
    }
    return candidates;
}

// Trimmed pairs. A read of a deep library holds the trimmed copies of the reads that overlap
// it as well as its own; a tool trims most reads alike, so the candidates whose ends removed
// are the most common pair up first, and the read's own copy wins over its neighbours'.
void pairTrimmed(DifferingRecords& held) {
    std::vector<TrimmedCandidate> candidates = trimmedCandidates(held);
    if (candidates.empty()) {
        return;
    }
    const bool asSequenced = held.fields.asSequenced;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> frequency;
    for (const TrimmedCandidate& c : candidates) {
        ++frequency[endsOf(c, asSequenced)];
    }
    // Among them, the records with fewer candidates first: a read's neighbour's copy that it
    // also holds is then taken by the neighbour, whose own it is, before the read comes to it.
    std::vector<std::uint32_t> choices(held.records.size(), 0);
    for (const TrimmedCandidate& c : candidates) {
        ++choices[c.longer];
        ++choices[c.shorter];
    }
    const auto rank = [&](const TrimmedCandidate& c) {
        return std::make_pair(frequency[endsOf(c, asSequenced)],
                              -static_cast<long>(choices[c.longer] + choices[c.shorter]));
    };
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [&](const TrimmedCandidate& a, const TrimmedCandidate& b) { return rank(a) > rank(b); });
    // A read of several copies may have had them trimmed apart: one copy read from each strand
    // and trimmed at its own 3' end gives two reads, each the counterpart of one copy.
    for (const TrimmedCandidate& c : candidates) {
        if (!open(held, c.longer) || !open(held, c.shorter)) {
            continue;
        }
        for (const Index r : {c.longer, c.shorter}) {
            if (held.records[r].counterpart == DifferingRecord::noCounterpart) {
                held.records[r].trimmedStart = c.start;
                held.records[r].trimmedEnd = c.end;
            }
        }
        link(held, c.longer, c.shorter, DifferenceClass::trimmed);
    }
}

bool masking(char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == 'N' ||
           std::toupper(static_cast<unsigned char>(b)) == 'N';
}

bool sameLetter(char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) ==
           std::toupper(static_cast<unsigned char>(b));
}

// How two reads of one length differ, counted no further than `most` differences other than
// of case alone (soft-masking may lower a whole stretch).
DifferenceClass nearDifference(std::string_view a, std::string_view b, std::size_t most) {
    std::size_t differences = 0;
    bool allMasking = true;
    for (std::size_t i = 0; i < a.size() && differences <= most; ++i) {
        if (a[i] != b[i] && !sameLetter(a[i], b[i])) {
            ++differences;
            allMasking = allMasking && masking(a[i], b[i]);
        }
    }
    if (differences > most) {
        return DifferenceClass::missing;
    }
    if (allMasking) {
        return DifferenceClass::masked;
    }
    return differences <= mostSubstitutions ? DifferenceClass::edited
                                            : DifferenceClass::unexplained;
}

std::size_t piecesOf(std::size_t bases) {
    return std::min(mostPieces, bases / shortestPiece);
}

std::string_view piece(std::string_view read, std::size_t pieces, std::size_t j) {
    const std::size_t from = j * read.size() / pieces;
    return read.substr(from, (j + 1) * read.size() / pieces - from);
}

// Pieces are keyed and matched without their case, as the differences are counted: a
// soft-masked read of a genome has lower case in every piece.
bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLetter);
}

std::uint64_t pieceKey(std::string_view read, std::size_t pieces, std::size_t j) {
    std::uint64_t hash = 0;
    for (const char c : piece(read, pieces, j)) {
        hash = hash * record_keys::hashBase +
               static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c))) + 1;
    }
    return hash ^ (read.size() * 0x9E3779B97F4A7C15ULL) ^ (j + 1);
}

// Reads of one length that differ in fewer places than they have pieces: at least one piece
// is the same in both.
void pairNear(DifferingRecords& held) {
    // As sequenced, reads turned around pair first: an exact reverse complement is a read's
    // counterpart before a neighbour of a few substitutions, which a deep library holds too,
    // whichever of them a read meets first. It shares every piece, so the first finds it; a
    // read too short to cut in pieces is its one piece, as it can be turned around too.
    const bool turnsFirst = held.fields.asSequenced;
    const auto piecesKeyed = [&](std::size_t bases) -> std::size_t {
        const std::size_t pieces = piecesOf(bases);
        if (pieces >= 2) {
            return pieces;
        }
        return turnsFirst && bases > 0 ? 1 : 0;
    };
    RecordKeys second;
    forOpen(held, false, [&](Index i) {
        const std::string_view bases = held.bases(i);
        const std::size_t pieces = piecesKeyed(bases.size());
        for (std::size_t j = 0; j < pieces; ++j) {
            second.add(pieceKey(bases, pieces, j), i);
        }
    });
    if (second.empty()) {
        return;
    }
    second.seal();
    std::string reversed;
    std::vector<std::pair<DifferenceClass, Index>> found;
    const auto search = [&](Index i, bool turnsOnly) {
        const std::string_view bases = held.bases(i);
        const std::size_t pieces = piecesKeyed(bases.size());
        if (pieces == 0 || (pieces == 1 && !turnsOnly)) {
            return;
        }
        reverseComplementInto(bases, reversed);
        found.clear();
        for (const bool flipped : {false, true}) {
            if (turnsOnly && !flipped) {
                continue;
            }
            const std::string_view read = flipped ? std::string_view(reversed) : bases;
            for (std::size_t j = 0; j < (turnsOnly ? 1 : pieces); ++j) {
                const RecordKeys::Range range = second.of(pieceKey(read, pieces, j));
                for (auto entry = range.first; entry != range.second; ++entry) {
                    const Index candidate = entry->record;
                    const std::string_view other = held.bases(candidate);
                    if (other.size() != read.size() ||
                        !sameLetters(piece(other, pieces, j), piece(read, pieces, j))) {
                        continue;
                    }
                    // Only reads as sequenced differ from their reverse complement.
                    const DifferenceClass kind = flipped && read == other
                                                     ? DifferenceClass::reversed
                                                     : nearDifference(read, other, pieces - 1);
                    if (kind != DifferenceClass::missing &&
                        (!turnsOnly || kind == DifferenceClass::reversed)) {
                        found.push_back({kind, candidate});
                    }
                }
            }
        }
        // Masked and edited before unexplained; a read of several copies may pair with several.
        std::sort(found.begin(), found.end());
        for (const auto& [kind, candidate] : found) {
            if (!open(held, i)) {
                break;
            }
            if (open(held, candidate)) {
                link(held, i, candidate, kind);
            }
        }
    };
    if (turnsFirst) {
        forOpen(held, true, [&](Index i) { search(i, true); });
    }
    forOpen(held, true, [&](Index i) { search(i, false); });
}

std::uint64_t mixedBits(std::uint64_t key) {
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ULL;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ULL;
    return key ^ (key >> 32);
}

// A, C, G and T in either case as 0 to 3, so that 3 minus a base is its complement; else -1.
int baseCode(char c) {
    switch (c) {
    case 'A':
    case 'a':
        return 0;
    case 'C':
    case 'c':
        return 1;
    case 'G':
    case 'g':
        return 2;
    case 'T':
    case 't':
        return 3;
    default:
        return -1;
    }
}

} // namespace

std::uint64_t groupKey(std::string_view bases, std::uint64_t round) {
    static_assert(shortestTrimmedBases == 16, "a window's bases fill 32 bits");
    const std::uint64_t seed = mixedBits(round + 1);
    std::uint32_t forward = 0;
    std::uint32_t backward = 0; // the reverse complement of the window
    std::size_t valid = 0;
    std::uint64_t least = UINT64_MAX;
    bool found = false;
    for (const char c : bases) {
        const int code = baseCode(c);
        if (code < 0) {
            valid = 0;
            continue;
        }
        forward = forward << 2 | static_cast<std::uint32_t>(code);
        backward = backward >> 2 | static_cast<std::uint32_t>(3 - code) << 30;
        if (++valid >= shortestTrimmedBases) {
            least = std::min(least, mixedBits(std::min(forward, backward) ^ seed));
            found = true;
        }
    }
    return found ? least : mixedBits(record_keys::hashOf(bases) ^ seed);
}

void pairCounterparts(DifferingRecords& held, PairingFindings& findings) {
    pairSameBases(held, findings);
    findMateExchanges(held, findings);
    pairTrimmed(held);
    pairNear(held);
}

} // namespace counterparts
