/*
 * Writes digests as lines of text and tells how two of them disagree. digestLine chooses between
 * one line for the whole digest and one for each read group, and appendLine formats either sort.
 * digestDifference finds the first disagreement, and compareDigests turns that into a report and a
 * result of 0 or 1.
 */
#include "answer/DigestComparison.hpp"

#include "answer/EscapedRead.hpp"
#include "answer/ReadSetComparison.hpp"

namespace {

// A null `group` leaves the group's column out altogether, so a line has five fields without read
// groups and six with them.
void appendLine(std::string& to, const DigestKind& kind, const DigestSums& sums,
                const ReadGroupSums* group, const std::string& name) {
    to += digestKindName(kind);
    to += '\t';
    to += digestHex(sums);
    to += '\t';
    to += std::to_string(sums.reads);
    to += '\t';
    to += std::to_string(sums.bases);
    to += '\t';
    if (group != nullptr) {
        // The prefix keeps a group that is itself named "*" apart from records without a group:
        // the former reads "RG:Z:*".
        if (group->hasReadGroup) {
            to += "RG:Z:";
            appendEscapedRead(to, group->readGroup, ReadEscapes::recoverable);
        } else {
            to += '*';
        }
        to += '\t';
    }
    appendEscapedRead(to, name, ReadEscapes::recoverable);
    to += '\n';
}

} // namespace

std::string digestLine(const ReadDigest& digest, const std::string& name) {
    std::string lines;
    if (!digest.kind.fields.readGroups) {
        appendLine(lines, digest.kind, digest, nullptr, name);
    } else if (digest.readGroups.empty()) {
        // No records: a line of no reads names the input all the same.
        const ReadGroupSums none;
        appendLine(lines, digest.kind, digest, &none, name);
    } else {
        // Each line carries its group's own sums; the sums of the whole digest are not written
        // here.
        for (const ReadGroupSums& group : digest.readGroups) {
            appendLine(lines, digest.kind, group.sums, &group, name);
        }
    }
    return lines;
}

DigestDifference digestDifference(const ReadDigest& first, const ReadDigest& second) {
    // The order of the tests decides the answer: digests of 10 and 12 reads that also differ in
    // kind are reported by their read counts. The sums are compared only once the kinds are known
    // to match.
    if (first.reads != second.reads) {
        return DigestDifference::readCounts;
    }
    // Sums of different kinds say nothing of each other: records hash their qualities too.
    if (first.kind != second.kind) {
        return DigestDifference::kinds;
    }
    if (first.high != second.high || first.low != second.low) {
        return DigestDifference::sums;
    }
    // Equal sums of different lengths: only a digest file written by other means holds them.
    return first.bases != second.bases ? DigestDifference::bases : DigestDifference::none;
}

int compareDigests(const ReadDigest& first, const ReadDigest& second, std::ostream& report) {
    // Agreement returns at once with nothing written; the other cases write their report and break
    // to the shared return of 1.
    switch (digestDifference(first, second)) {
    case DigestDifference::none:
        return 0;
    case DigestDifference::readCounts:
        reportReadCounts(report, first.reads, second.reads);
        break;
    case DigestDifference::kinds:
        report << "files have digests of different kinds\n"
               << "file 1 had: " << digestKindName(first.kind) << "\n"
               << "file 2 had: " << digestKindName(second.kind) << "\n";
        break;
    case DigestDifference::sums:
        report << "files have different digests\n"
               << "file 1 had: " << digestHex(first) << "\n"
               << "file 2 had: " << digestHex(second) << "\n";
        break;
    case DigestDifference::bases:
        report << "files have a different number of bases\n"
               << "file 1 has " << first.bases << " bases\n"
               << "file 2 has " << second.bases << " bases\n";
        break;
    }
    return 1;
}
