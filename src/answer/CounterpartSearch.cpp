#include "answer/CounterpartSearch.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "answer/RecordKeys.hpp"
#include "input/RecordAnnotation.hpp"
#include "readset/CanonicalRead.hpp"

namespace counterparts {

namespace {

using Index = std::uint32_t;

void link(DifferingRecords& held, Index a, Index b, DifferenceClass kind) {
    held.records[a].counterpart = b;
    held.records[b].counterpart = a;
    held.records[a].kind = kind;
    held.records[b].kind = kind;
}

bool open(const DifferingRecords& held, Index i) {
    return !held.records[i].paired();
}

// The records of one file still without a counterpart.
template <typename Visit> void forOpen(const DifferingRecords& held, bool first, Visit visit) {
    for (Index i = 0; i < held.records.size(); ++i) {
        if (open(held, i) && held.records[i].onlyInFirst() == first) {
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

void pairSameBases(DifferingRecords& held, PairingFindings& findings) {
    RecordKeys second;
    forOpen(held, false, [&](Index i) { second.add(record_keys::hashOf(held.bases(i)), i); });
    if (second.empty()) {
        return;
    }
    second.seal();
    forOpen(held, true, [&](Index i) {
        const RecordParts parts = held.parts(i);
        Index best = DifferingRecord::noCounterpart;
        DifferenceClass bestKind = DifferenceClass::unexplained;
        const RecordKeys::Range range = second.of(record_keys::hashOf(parts.bases));
        for (auto at = range.first; at != range.second; ++at) {
            const Index candidate = at->record;
            const RecordParts other = held.parts(candidate);
            if (!open(held, candidate) || other.bases != parts.bases) {
                continue;
            }
            const DifferenceClass kind = fieldDifference(parts, other, held.fields);
            if (best == DifferingRecord::noCounterpart || kind != DifferenceClass::unexplained) {
                best = candidate;
                bestKind = kind;
            }
            if (kind != DifferenceClass::unexplained) {
                break;
            }
        }
        if (best == DifferingRecord::noCounterpart) {
            return;
        }
        link(held, i, best, bestKind);
        if (bestKind == DifferenceClass::qualities) {
            tallyQualities(parts.qualities, held.parts(best).qualities, findings);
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
        if (!record.onlyInFirst() ||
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
            link(held, i, held.records[i].counterpart, DifferenceClass::mates);
        }
    }
}

// The reverse complement of a read, in `to`.
void reverseComplementInto(std::string_view read, std::string& to) {
    to.resize(read.size());
    canonical::writeCanonicalBytes(read, true, 0, read.size(), to.data());
}

// The shorter reads of the other file that a read holds from one of its bases on, in either
// orientation: the longer is the read, the shorter its trimmed copy.
void pairTrimmed(DifferingRecords& held) {
    constexpr std::size_t k = shortestTrimmedBases;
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
    std::string reversed;
    for (Index i = 0; i < held.records.size(); ++i) {
        if (!open(held, i)) {
            continue;
        }
        const int other = held.records[i].onlyInFirst() ? 1 : 0;
        const std::string_view bases = held.bases(i);
        if (bases.size() <= shortest[other] || starts[other].empty()) {
            continue;
        }
        reverseComplementInto(bases, reversed);
        for (const bool flipped : {false, true}) {
            const std::string_view read = flipped ? std::string_view(reversed) : bases;
            std::uint64_t hash = record_keys::hashOf(read.substr(0, k));
            for (std::size_t at = 0; at + k <= read.size() && open(held, i); ++at) {
                if (at > 0) {
                    hash = record_keys::rolledHash(hash, read[at - 1], read[at + k - 1], power);
                }
                const RecordKeys::Range range = starts[other].of(hash);
                for (auto entry = range.first; entry != range.second; ++entry) {
                    const Index candidate = entry->record;
                    const std::string_view part = held.bases(candidate);
                    if (!open(held, candidate) || part.size() >= read.size() ||
                        at + part.size() > read.size() ||
                        std::memcmp(read.data() + at, part.data(), part.size()) != 0) {
                        continue;
                    }
                    link(held, i, candidate, DifferenceClass::trimmed);
                    const std::uint32_t before = static_cast<std::uint32_t>(at);
                    const auto after = static_cast<std::uint32_t>(read.size() - at - part.size());
                    for (const Index r : {i, candidate}) {
                        held.records[r].trimmedStart = flipped ? after : before;
                        held.records[r].trimmedEnd = flipped ? before : after;
                    }
                    break;
                }
            }
            if (!open(held, i)) {
                break;
            }
        }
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

std::uint64_t pieceKey(std::string_view read, std::size_t pieces, std::size_t j) {
    return record_keys::hashOf(piece(read, pieces, j)) ^ (read.size() * 0x9E3779B97F4A7C15ULL) ^
           (j + 1);
}

// Reads of one length that differ in fewer places than they have pieces: at least one piece
// is the same in both.
void pairNear(DifferingRecords& held) {
    RecordKeys second;
    forOpen(held, false, [&](Index i) {
        const std::string_view bases = held.bases(i);
        const std::size_t pieces = piecesOf(bases.size());
        for (std::size_t j = 0; pieces >= 2 && j < pieces; ++j) {
            second.add(pieceKey(bases, pieces, j), i);
        }
    });
    if (second.empty()) {
        return;
    }
    second.seal();
    std::string reversed;
    forOpen(held, true, [&](Index i) {
        const std::string_view bases = held.bases(i);
        const std::size_t pieces = piecesOf(bases.size());
        if (pieces < 2) {
            return;
        }
        reverseComplementInto(bases, reversed);
        Index best = DifferingRecord::noCounterpart;
        DifferenceClass bestKind = DifferenceClass::missing;
        for (const bool flipped : {false, true}) {
            const std::string_view read = flipped ? std::string_view(reversed) : bases;
            for (std::size_t j = 0; j < pieces && bestKind != DifferenceClass::masked &&
                                    bestKind != DifferenceClass::edited;
                 ++j) {
                const RecordKeys::Range range = second.of(pieceKey(read, pieces, j));
                for (auto entry = range.first; entry != range.second; ++entry) {
                    const Index candidate = entry->record;
                    const std::string_view other = held.bases(candidate);
                    if (!open(held, candidate) || other.size() != read.size() ||
                        piece(other, pieces, j) != piece(read, pieces, j)) {
                        continue;
                    }
                    const DifferenceClass kind = nearDifference(read, other, pieces - 1);
                    if (kind == DifferenceClass::missing ||
                        (kind == DifferenceClass::unexplained &&
                         best != DifferingRecord::noCounterpart)) {
                        continue;
                    }
                    best = candidate;
                    bestKind = kind;
                    if (kind != DifferenceClass::unexplained) {
                        break;
                    }
                }
            }
        }
        if (best != DifferingRecord::noCounterpart) {
            link(held, i, best, bestKind);
        }
    });
}

} // namespace

void pairCounterparts(DifferingRecords& held, PairingFindings& findings) {
    pairSameBases(held, findings);
    findMateExchanges(held, findings);
    pairTrimmed(held);
    pairNear(held);
}

} // namespace counterparts
