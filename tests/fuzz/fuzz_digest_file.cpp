// Arbitrary bytes as a digest file: summed or rejected. A digest file that is accepted stands for
// its sum, so the line the tool writes for that sum must read back as the same digest.
#include <cstddef>
#include <cstdint>

#include "ReadFileFuzzing.hpp"
#include "answer/DigestComparison.hpp"
#include "input/ReadFileOpening.hpp"

namespace {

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
    const std::optional<ReadDigest> again = digestOf(digestLine(*digest, "again"));
    fuzzing::require(again.has_value());
    fuzzing::require(again->kind == digest->kind && again->high == digest->high &&
                     again->low == digest->low && again->reads == digest->reads &&
                     again->bases == digest->bases);
    return 0;
}
