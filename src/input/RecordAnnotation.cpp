/*
 * Packs a record's optional fields into a byte string and parses them back. The append functions
 * extend the caller's string, and readFields walks it with a Cursor in the same order. Nothing in
 * the bytes says which field follows, so writer and reader must agree on the same RecordFields; a
 * mismatch that leaves too few or too many bytes ends in a logic_error.
 */
#include "input/RecordAnnotation.hpp"

#include <stdexcept>

namespace annotation {

namespace {

// For example 300 becomes 0xAC 0x02: its low seven bits, 44, with the high bit set, then 300 >> 7
// = 2.
void appendVarint(std::string& to, std::size_t value) {
    while (value >= 0x80) {
        to.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    to.push_back(static_cast<char>(value));
}

class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

    std::size_t varint() {
        std::size_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            const auto byte = static_cast<unsigned char>(take(1)[0]);
            value |= std::size_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        throw std::logic_error("a record annotation with an overlong number");
    }
    std::string_view take(std::size_t count) {
        // Compared with what is left, as at_ + count could wrap for a huge length; at_ never
        // passes the size, so the subtraction cannot.
        if (count > bytes_.size() - at_) {
            throw std::logic_error("a record annotation cut short");
        }
        const std::string_view taken = bytes_.substr(at_, count);
        at_ += count;
        return taken;
    }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

} // namespace

void appendName(std::string& to, std::string_view name, int mate) {
    appendVarint(to, name.size());
    to.append(name);
    to.push_back(static_cast<char>(mate));
}

void appendText(std::string& to, std::string_view text) {
    // The added one keeps an empty text (a single byte 1) apart from an absent one (0).
    appendVarint(to, text.size() + 1);
    to.append(text);
}

void appendAbsent(std::string& to) {
    to.push_back('\0');
}

// The result's views point into `annotation`, whose bytes must outlive them.
Fields readFields(std::string_view annotation, const RecordFields& fields) {
    Fields read;
    Cursor cursor(annotation);
    if (fields.names) {
        read.name = cursor.take(cursor.varint());
        read.mate = static_cast<unsigned char>(cursor.take(1)[0]);
    }
    if (fields.readGroups) {
        const std::size_t length = cursor.varint();
        read.hasReadGroup = length > 0;
        read.readGroup = length > 0 ? cursor.take(length - 1) : std::string_view();
    }
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        const std::size_t length = cursor.varint();
        // Unlike the read group, a tag has no flag of its own, so absent and empty both read back
        // as an empty view.
        read.tags[i] = length > 0 ? cursor.take(length - 1) : std::string_view();
    }
    if (!cursor.atEnd()) {
        throw std::logic_error("a record annotation with bytes after its fields");
    }
    return read;
}

} // namespace annotation
