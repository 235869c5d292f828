// The canonical form of a read: the smaller, in byte order, of the read and its reverse
// complement. The complement here is the utility module's base pairing, which loses nothing
// (IUPAC letters swap with their partners, every other byte stands for itself), so distinct
// reads never share a canonical form; the module's reverseComplement would turn them into N.
#ifndef CANONICAL_READ_HPP
#define CANONICAL_READ_HPP

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "drisk/SequenceCodes.hpp"

namespace canonical {

// True when the reverse complement of [read, read + n) is smaller than the read itself.
inline bool reverseComplementIsSmaller(const char* read, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(read);
    // The complement is an involution, so once the first half matches its mirror, all does.
    for (std::size_t i = 0, j = n; i < j;) {
        --j;
        const unsigned char forward = bytes[i];
        const unsigned char backward = drisk::utils::basePartner[bytes[j]];
        if (forward != backward) {
            return backward < forward;
        }
        ++i;
    }
    return false;
}

// Writes the canonical form of the read to [to, to + read.size()).
inline void writeCanonicalRead(std::string_view read, char* to) {
    const std::size_t n = read.size();
    if (!reverseComplementIsSmaller(read.data(), n)) {
        std::memcpy(to, read.data(), n);
        return;
    }
    const auto* from = reinterpret_cast<const unsigned char*>(read.data());
    for (std::size_t i = 0; i < n; ++i) {
        to[n - 1 - i] = static_cast<char>(drisk::utils::basePartner[from[i]]);
    }
}

inline std::string canonicalRead(std::string_view read) {
    std::string form(read.size(), '\0');
    writeCanonicalRead(read, form.data());
    return form;
}

} // namespace canonical

#endif
