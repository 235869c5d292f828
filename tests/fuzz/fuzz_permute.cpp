// Cut-and-rotate and its inverse: permute rejects exactly the offsets beyond the read, and
// unpermute with the piece that was left out gives the read back.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdexcept>
#include <string>

#include "drisk/DriskUtils.hpp"

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// Mostly offsets near the read's length, where the bounds are; sometimes any 64-bit value, so
// that offsets whose sum wraps around are tried too.
std::uint64_t offset(FuzzedDataProvider& input, std::uint64_t length) {
    if (input.ConsumeBool()) {
        return input.ConsumeIntegral<std::uint64_t>();
    }
    return input.ConsumeIntegralInRange<std::uint64_t>(0, length + 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint64_t lengthHint = input.ConsumeIntegralInRange<std::uint64_t>(0, 64);
    const std::uint64_t p = offset(input, lengthHint);
    const std::uint64_t q = offset(input, lengthHint);
    const std::uint64_t p2 = offset(input, lengthHint);
    std::string s = input.ConsumeRemainingBytesAsString();

    const bool fits = q <= s.size() && p <= s.size() - q;
    std::string r;
    try {
        r = drisk::utils::permute(s, p, q);
    } catch (const std::out_of_range&) {
        require(!fits);
        return 0;
    }
    require(fits);
    require(r.size() == s.size() - q);
    std::string x = s.substr(p, q);
    require(drisk::utils::unpermute(r, x, p) == s);

    try {
        const std::string back = drisk::utils::unpermute(r, x, p2);
        require(p2 <= r.size());
        require(back.size() == s.size());
    } catch (const std::out_of_range&) {
        require(p2 > r.size());
    }
    return 0;
}
