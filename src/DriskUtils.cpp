#include "DriskUtils.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace drisk {
namespace utils {

// ---- Reverse complement ----------------------------------------------------------------

namespace {

// Only the four upper-case bases have a complement; every other byte value maps to N.
constexpr std::array<char, 256> makeComplementTable() {
    std::array<char, 256> table{};
    for (auto& entry : table) {
        entry = 'N';
    }
    table['A'] = 'T';
    table['C'] = 'G';
    table['G'] = 'C';
    table['T'] = 'A';
    return table;
}

constexpr std::array<char, 256> complementTable = makeComplementTable();

} // namespace

void reverseComplement(std::string& s) {
    const std::size_t n = s.size();
    // The result is built aside so that s stays untouched if the allocation fails.
    std::string r(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        r[n - 1 - i] = complementTable[static_cast<unsigned char>(s[i])];
    }
    s.swap(r);
}

// ---- Two-bit sequence codec ------------------------------------------------------------

// ---- Trimer vectors --------------------------------------------------------------------

// ---- Prefix and rotation ---------------------------------------------------------------

// ---- Library format strings ------------------------------------------------------------

// ---- Read library extraction -----------------------------------------------------------

} // namespace utils
} // namespace drisk
