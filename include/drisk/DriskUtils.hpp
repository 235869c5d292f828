// The utility module: stateless operations on reads held as byte strings, and the
// grouping of read files into read libraries from parsed command-line options.
#ifndef DRISK_UTILS_HPP
#define DRISK_UTILS_HPP

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <boost/program_options.hpp>

#include "drisk/LibraryFormat.hpp"
#include "drisk/ReadLibrary.hpp"

namespace drisk {
namespace utils {

// Replaces s by its reverse complement. Only A, C, G and T are complemented; every other
// byte, lower case included, becomes N.
void reverseComplement(std::string& s);

// Packs the A, C, G, T and N of a read into two bits each (N as A), least significant bits
// first; every other byte is dropped.
std::vector<std::uint8_t> twoBitEncode(const std::string& read);

// Unpacks n bases from (n + 3) / 4 bytes of packed data.
std::string twoBitDecode(const std::uint8_t* packed, std::uint64_t n);

// Counts of the read's six-letter windows (4096 entries), forward or, when asked, of its
// reverse complement.
std::vector<double> trimerVector(std::string& read, bool reverseComplement);
std::vector<double> trimerVectorRC(std::string& read);

// Length of the longest common prefix of a and b, capped at k.
std::uint32_t lcp(std::string& a, std::string& b, std::uint32_t k);

// Length of the whole common prefix of two reads held anywhere; the capped form above is
// this one on the first k bytes of a. Defined here, so that a caller that asks for it once a
// read (the tool's sorted runs do) can have it inlined.
inline std::size_t lcp(std::string_view a, std::string_view b) {
    const std::size_t most = std::min(a.size(), b.size());
    std::size_t i = 0;
    // Eight bytes at a time; the first that differ is found in the word's lowest bits that
    // differ on a little-endian machine, in its highest on a big-endian one.
    for (; i + 8 <= most; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return i + static_cast<std::size_t>(__builtin_clzll(x ^ y) / 8);
#else
            return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
#endif
        }
    }
    while (i < most && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// Leaves out the q bytes of s from offset p and rotates the rest to start right after them.
std::string permute(std::string& s, std::uint64_t p, std::uint64_t q);

// Undoes permute, given the piece x that was left out and the offset p it stood at.
std::string unpermute(std::string& r, std::string& x, std::uint64_t p);

// Looks up a library format code ("IU", "ISF", ..., "SR") regardless of case; the code is
// upper-cased in place.
LibraryFormat parseLibraryFormatStringNew(std::string& code);

// Groups the read files of a parsed command line into the complete read libraries it
// declares, single-end libraries first.
std::vector<ReadLibrary> extractReadLibraries(boost::program_options::parsed_options& options);

} // namespace utils
} // namespace drisk

#endif
