// Records found by a key of some of their bases: a sorted table of (key, record), and before it
// a bit per key hash that turns away most keys that no record has, so that a read can look up
// each of its windows at the cost of one memory access for most of them.
#ifndef RECORD_KEYS_HPP
#define RECORD_KEYS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace record_keys {

// A polynomial hash of bytes, which a window sliding over a read updates a byte at a time.
constexpr std::uint64_t hashBase = 0x100000001B3ULL;

inline std::uint64_t hashOf(std::string_view bytes) {
    std::uint64_t hash = 0;
    for (const char c : bytes) {
        hash = hash * hashBase + static_cast<unsigned char>(c) + 1;
    }
    return hash;
}

// The key of a window of `length` bytes after it moves one byte on, from `leaving` to
// `entering`; `power` is hashBase to the power length - 1.
inline std::uint64_t rolledHash(std::uint64_t hash, char leaving, char entering,
                                std::uint64_t power) {
    return (hash - (static_cast<unsigned char>(leaving) + 1ULL) * power) * hashBase +
           static_cast<unsigned char>(entering) + 1;
}

inline std::uint64_t powerOf(std::size_t exponent) {
    std::uint64_t power = 1;
    for (std::size_t i = 0; i < exponent; ++i) {
        power *= hashBase;
    }
    return power;
}

} // namespace record_keys

class RecordKeys {
public:
    struct Entry {
        std::uint64_t key;
        std::uint32_t record;
    };
    using Range = std::pair<std::vector<Entry>::const_iterator, std::vector<Entry>::const_iterator>;

    void add(std::uint64_t key, std::uint32_t record) { entries_.push_back({mixed(key), record}); }

    // Sorts the entries and sets their bits; no add() after it.
    void seal() {
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
        std::size_t bits = 64;
        while (bits < 16 * entries_.size() && bits < (std::size_t(1) << 30)) {
            bits *= 2;
        }
        mask_ = bits - 1;
        present_.assign(bits / 64, 0);
        for (const Entry& entry : entries_) {
            const std::uint64_t bit = entry.key & mask_;
            present_[bit / 64] |= std::uint64_t(1) << (bit % 64);
        }
    }

    bool empty() const { return entries_.empty(); }

    // The records of the key.
    Range of(std::uint64_t key) const {
        key = mixed(key);
        const std::uint64_t bit = key & mask_;
        if ((present_[bit / 64] >> (bit % 64) & 1) == 0) {
            return {entries_.end(), entries_.end()};
        }
        return std::equal_range(entries_.begin(), entries_.end(), Entry{key, 0},
                                [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }

private:
    // The polynomial hash's low bits depend on the last bytes alone: mixed, all bits count.
    static std::uint64_t mixed(std::uint64_t key) {
        key ^= key >> 31;
        key *= 0x9E3779B97F4A7C15ULL;
        return key ^ (key >> 29);
    }

    std::vector<Entry> entries_;
    std::vector<std::uint64_t> present_ = std::vector<std::uint64_t>(1, 0);
    std::uint64_t mask_ = 63;
};

#endif
