#include "input/ReadDigest.hpp"

namespace {

constexpr char hexDigits[] = "0123456789abcdef";
constexpr std::size_t hexLength = 32;

} // namespace

DigestKind digestKindOf(RecordFields fields) {
    return fields.qualities ? DigestKind::canonicalRecords : DigestKind::canonicalReads;
}

const char* digestKindName(DigestKind kind) {
    return kind == DigestKind::canonicalRecords ? "canonical-records/1" : "canonical-reads/1";
}

std::string digestHex(const ReadDigest& digest) {
    std::string text(hexLength, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        text[15 - i] = hexDigits[(digest.high >> (4 * i)) & 0xF];
        text[31 - i] = hexDigits[(digest.low >> (4 * i)) & 0xF];
    }
    return text;
}

bool parseDigestHex(std::string_view text, ReadDigest& digest) {
    if (text.size() != hexLength) {
        return false;
    }
    std::uint64_t halves[2] = {0, 0};
    for (std::size_t i = 0; i < hexLength; ++i) {
        const char c = text[i];
        std::uint64_t value = 0;
        if (c >= '0' && c <= '9') {
            value = static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            return false;
        }
        std::uint64_t& half = halves[i / 16];
        half = (half << 4) | value;
    }
    digest.high = halves[0];
    digest.low = halves[1];
    return true;
}
