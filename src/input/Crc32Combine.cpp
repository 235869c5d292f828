#include "input/Crc32Combine.hpp"

namespace {

// Polynomials over GF(2) modulo the CRC's, in the CRC's reflected form: the highest bit holds
// the coefficient of x^0.
constexpr std::uint32_t reflectedPolynomial = 0xEDB88320u;
constexpr std::uint32_t one = 0x80000000u;

std::uint32_t multiplyModulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t term = one; term != 0; term >>= 1) {
        if ((a & term) != 0) {
            product ^= b;
        }
        // b times x: the coefficient of x^31 becomes one of x^32, which the polynomial reduces.
        b = (b & 1) != 0 ? (b >> 1) ^ reflectedPolynomial : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the polynomial, by squaring.
std::uint32_t shiftByBytes(std::uint64_t bytes) {
    std::uint32_t result = one;
    std::uint32_t power = one >> 8; // x^8
    while (bytes != 0) {
        if ((bytes & 1) != 0) {
            result = multiplyModulo(result, power);
        }
        power = multiplyModulo(power, power);
        bytes >>= 1;
    }
    return result;
}

} // namespace

// The CRC register is linear in the text once the initial and final inversions cancel, which
// they do between the two CRCs: the first one's register only needs moving past the second
// text's bits.
std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes) {
    return multiplyModulo(shiftByBytes(secondBytes), first) ^ second;
}
