// Arbitrary bytes as a digest file: summed or rejected. A digest file that is accepted stands for
// its sum, so the line the tool writes for that sum must read back as the same digest, of the
// same kind and, where the kind has read groups, with the same groups, which add up to it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ReadFileFuzzing.hpp"
#include "answer/DigestComparison.hpp"
#include "input/ReadFileOpening.hpp"

namespace {

bool sameSums(const DigestSums& a, const DigestSums& b) {
    return a.high == b.high && a.low == b.low && a.reads == b.reads && a.bases == b.bases;
}

bool sameGroups(const std::vector<ReadGroupSums>& a, const std::vector<ReadGroupSums>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.hasReadGroup == y.hasReadGroup && x.readGroup == y.readGroup &&
               sameSums(x.sums, y.sums);
    });
}

// The digest file's sum, or nothing when the input is no digest file or is rejected.
std::optional<ReadDigest> digestOf(const std::string& bytes) {
    InputSettings settings;
    settings.readAhead = false;
    try {
        const OpenedInput input = openInput(fuzzing::asFile(bytes), settings);
        if (input.reads) {
            return std::nullopt;
        }
        return input.digest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::silenceStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<ReadDigest> digest =
        digestOf(std::string(reinterpret_cast<const char*>(data), size));
    if (!digest) {
        return 0;
    }
    // No reads have no bases and no sum.
    fuzzing::require(digest->reads > 0 ||
                     (digest->bases == 0 && digest->high == 0 && digest->low == 0));
    if (digest->kind.fields.readGroups) {
        DigestSums total;
        for (std::size_t i = 0; i < digest->readGroups.size(); ++i) {
            fuzzing::require(i == 0 ||
                             readGroupBefore(digest->readGroups[i - 1], digest->readGroups[i]));
            addSums(total, digest->readGroups[i].sums);
        }
        fuzzing::require(sameSums(total, *digest));
    } else {
        fuzzing::require(digest->readGroups.empty());
    }
    const std::optional<ReadDigest> again = digestOf(digestLine(*digest, "again"));
    fuzzing::require(again.has_value());
    fuzzing::require(again->kind == digest->kind && sameSums(*again, *digest) &&
                     sameGroups(again->readGroups, digest->readGroups));
    return 0;
}
