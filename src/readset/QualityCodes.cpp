#include "readset/QualityCodes.hpp"

QualityCodes::QualityCodes(const std::array<bool, 256>& present) {
    rankOf_.fill(none);
    unsigned count = 0;
    for (std::size_t value = 0; value < present.size(); ++value) {
        if (present[value]) {
            if (count == values_.size()) {
                *this = QualityCodes();
                return;
            }
            rankOf_[value] = static_cast<unsigned char>(count);
            values_[count] = static_cast<unsigned char>(value);
            valueRows_[count].fill(static_cast<unsigned char>(value));
            rankRows_[count].fill(static_cast<unsigned char>(count));
            ++count;
        }
    }
    if (count == 0) {
        *this = QualityCodes();
        return;
    }
    count_ = count;
    bits_ = count <= 4 ? 2 : 4;
    const unsigned perByte = 8 / bits_;
    for (std::size_t byte = 0; byte < qualitiesOf_.size(); ++byte) {
        for (unsigned k = 0; k < perByte; ++k) {
            const unsigned rank = (byte >> (8 - bits_ * (k + 1))) & ((1u << bits_) - 1);
            // A code beyond the values is never written; it decodes to the highest.
            qualitiesOf_[byte][k] = static_cast<char>(values_[rank < count ? rank : count - 1]);
        }
    }
}
