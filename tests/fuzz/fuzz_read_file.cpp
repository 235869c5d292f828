// Arbitrary bytes as a read file: loaded, canonicalised and sorted, or rejected; loaded again
// with qualities; and read with every annotated field and as sequenced, which gives the same
// canonical reads where a malformed tag does not reject the file.
#include <cstddef>
#include <cstdint>

#include "ReadFileFuzzing.hpp"
#include "input/Decompressors.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::silenceStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto readSet = fuzzing::load(bytes);
    // Compressed input is checked against its decompressed text by the gzip target.
    if (readSet && detectCompression(data, size) == Compression::NONE) {
        fuzzing::checkReadSet(*readSet, bytes);
    }
    if (const auto records = fuzzing::load(bytes, true)) {
        fuzzing::checkRecords(*records, readSet);
    }
    if (const auto annotated = fuzzing::readAnnotated(bytes)) {
        fuzzing::require(readSet.has_value() && *annotated == *readSet);
    }
    return 0;
}
