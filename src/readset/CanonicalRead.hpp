// The canonical form of a read: the smaller, in byte order, of the read and its reverse
// complement. The complement here loses nothing (IUPAC letters swap with their partners, every
// other byte stands for itself), so distinct reads never share a canonical form.
#ifndef CANONICAL_READ_HPP
#define CANONICAL_READ_HPP

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace canonical {

constexpr std::array<unsigned char, 256> makeLosslessComplement() {
    std::array<unsigned char, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<unsigned char>(i);
    }
    const char pairs[][2] = {{'A', 'T'}, {'C', 'G'}, {'R', 'Y'},
                             {'K', 'M'}, {'B', 'V'}, {'D', 'H'}};
    for (const auto& pair : pairs) {
        const auto upper0 = static_cast<unsigned char>(pair[0]);
        const auto upper1 = static_cast<unsigned char>(pair[1]);
        table[upper0] = upper1;
        table[upper1] = upper0;
        table[upper0 + ('a' - 'A')] = static_cast<unsigned char>(upper1 + ('a' - 'A'));
        table[upper1 + ('a' - 'A')] = static_cast<unsigned char>(upper0 + ('a' - 'A'));
    }
    return table;
}

inline constexpr std::array<unsigned char, 256> losslessComplement = makeLosslessComplement();

// True when the reverse complement of [read, read + n) is smaller than the read itself.
inline bool reverseComplementIsSmaller(const char* read, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(read);
    // The complement is an involution, so once the first half matches its mirror, all does.
    for (std::size_t i = 0, j = n; i < j;) {
        --j;
        const unsigned char forward = bytes[i];
        const unsigned char backward = losslessComplement[bytes[j]];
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
        to[n - 1 - i] = static_cast<char>(losslessComplement[from[i]]);
    }
}

inline std::string canonicalRead(std::string_view read) {
    std::string form(read.size(), '\0');
    writeCanonicalRead(read, form.data());
    return form;
}

} // namespace canonical

#endif
