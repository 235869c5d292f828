// The two-bit codec both ways: a read packs to the bases it keeps and unpacks to them again, and
// any packed bytes unpack to bases that pack back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drisk/DriskUtils.hpp"

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string read(reinterpret_cast<const char*>(data), size);
    std::string kept;
    for (const char c : read) {
        if (c == 'A' || c == 'C' || c == 'G' || c == 'T') {
            kept += c;
        } else if (c == 'N') {
            kept += 'A';
        }
    }
    const std::vector<std::uint8_t> packed = drisk::utils::twoBitEncode(read);
    require(packed.size() == (kept.size() + 3) / 4);
    require(drisk::utils::twoBitDecode(packed.data(), kept.size()) == kept);
    if (kept.size() % 4 != 0) {
        require((packed.back() >> (2 * (kept.size() % 4))) == 0);
    }

    const std::string bases = drisk::utils::twoBitDecode(data, 4 * std::uint64_t(size));
    require(drisk::utils::twoBitEncode(bases) == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
