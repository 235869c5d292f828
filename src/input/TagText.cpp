/*
 * Brings a record's optional tags, whether SAM text or htslib's binary aux fields, to one normal
 * text of type, colon and value, so that different spellings of a value compare equal. Text goes
 * through startsAsTag and cutTextTag and then normalOfText; binary fields go straight to
 * normalOfAux. These return an empty view on success and otherwise the reason for refusal, with
 * the output string possibly half written. ListedTags collects the values of one record's wanted
 * tags: placeOf finds a tag's place, fill hands out the string to write to, appendTo writes them
 * in a fixed order, and clear must come before the next record.
 */
#include "input/TagText.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

#include <htslib/sam.h>

#include "input/RecordAnnotation.hpp"

namespace tag_text {

namespace {

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Takes either case and gives 0 to 15, or -1 for other characters, which callers must test before
// using the result as an index.
int hexDigit(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

void appendInteger(std::string& to, std::int64_t value) {
    // The longest std::int64_t takes 20 characters with its sign, so to_chars cannot run out of
    // room, and its result needs no terminator.
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text, value);
    to.append(text, written.ptr);
}

void appendFloat(std::string& to, float value) {
    char text[32];
    // Nine significant digits are enough to tell any two floats apart, so 0.1 becomes 0.100000001.
    // The longest result, with sign and exponent, stays well within the 32 bytes.
    const int n = std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    to.append(text, static_cast<std::size_t>(n));
}

// A decimal integer with an optional sign, within [least, most].
bool readInteger(std::string_view text, std::int64_t least, std::int64_t most,
                 std::int64_t& value) {
    // from_chars takes a '-' but no '+', so the plus is dropped first. Without the second test
    // "+-5" would then pass as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return false;
        }
    }
    const char* end = text.data() + text.size();
    const auto read = std::from_chars(text.data(), end, value);
    // Reading must stop exactly at the end, which refuses "12x". A number too large for 64 bits
    // fails by its error code, one merely outside the bounds by the comparisons, in which case
    // value has been written all the same.
    return !text.empty() && read.ec == std::errc() && read.ptr == end && value >= least &&
           value <= most;
}

// A number as SAM writes a float: [-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?, that a float holds.
bool readFloat(std::string_view text, float& value) {
    std::size_t at = 0;
    // Moves past a run of digits and returns its length, so that zero means none stood there.
    const auto digits = [&] {
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
        }
        return at - start;
    };
    const bool plus = !text.empty() && text.front() == '+';
    if (!text.empty() && (text.front() == '-' || plus)) {
        ++at;
    }
    std::size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        // With a point, only the digits after it count: ".5" passes, while "5." is refused.
        mantissa = digits();
    }
    if (mantissa == 0) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
            ++at;
        }
        if (digits() == 0) {
            return false;
        }
    }
    if (at != text.size()) {
        return false;
    }
    // from_chars takes no '+'.
    const std::string_view number = plus ? text.substr(1) : text;
    // The form was checked above because from_chars alone would also take "inf" and "nan". What
    // can still fail here is the range, as with "1e50".
    const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
    return read.ec == std::errc();
}

// The bounds are inclusive and 64 bits wide, to hold both the least int32 and the greatest uint32.
// They mean nothing when floats is set.
struct ArrayType {
    std::int64_t least = 0;
    std::int64_t most = 0;
    bool floats = false;
};

// The values of a B array's subtype, false where it is none.
bool arrayType(char subtype, ArrayType& type) {
    switch (subtype) {
    case 'c':
        type = {-128, 127};
        return true;
    case 'C':
        type = {0, 255};
        return true;
    case 's':
        type = {-32768, 32767};
        return true;
    case 'S':
        type = {0, 65535};
        return true;
    case 'i':
        type = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
        return true;
    case 'I':
        type = {0, std::numeric_limits<std::uint32_t>::max()};
        return true;
    case 'f':
        type.floats = true;
        return true;
    default:
        return false;
    }
}

// Appends to what the caller has begun. "c,+1,-02" comes out as "c,1,-2", and a bare "c" passes as
// an empty array.
std::string_view normalOfArray(std::string_view value, std::string& to) {
    ArrayType type;
    if (value.empty() || !arrayType(value.front(), type)) {
        return "its array's subtype is not one of cCsSiIf";
    }
    to += value.front();
    value.remove_prefix(1);
    while (!value.empty()) {
        if (value.front() != ',') {
            return "its array's values are not separated by ','";
        }
        value.remove_prefix(1);
        const std::size_t comma = value.find(',');
        const std::string_view element = value.substr(0, comma);
        // The comma stays at the front for the next turn to check, so a trailing one, as in
        // "c,1,", leads to an empty element, which is refused.
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma);
        to += ',';
        if (type.floats) {
            float number = 0;
            if (!readFloat(element, number)) {
                return "an array value is not a float";
            }
            appendFloat(to, number);
        } else {
            std::int64_t number = 0;
            if (!readInteger(element, type.least, type.most, number)) {
                return "an array value is not an integer its subtype holds";
            }
            appendInteger(to, number);
        }
    }
    return {};
}

} // namespace

bool startsAsTag(std::string_view word) {
    return word.size() >= 3 && isLetter(word[0]) && (isLetter(word[1]) || isDigit(word[1])) &&
           word[2] == ':';
}

// Leaves the form of the name and the first colon to startsAsTag. "XX:Z:" passes with an empty
// value, and tag is written only on success.
std::string_view cutTextTag(std::string_view word, TextTag& tag) {
    if (word.size() < 5 || word[4] != ':') {
        return "it is not of the form XX:T:value";
    }
    const std::string_view types = "AifZHB";
    if (types.find(word[3]) == std::string_view::npos) {
        return "its type is not one of AifZHB";
    }
    tag.name = {word[0], word[1]};
    tag.type = word[3];
    tag.value = word.substr(5);
    return {};
}

std::string_view normalOfText(const TextTag& tag, std::string& to) {
    to.clear();
    to += tag.type;
    to += ':';
    const std::string_view value = tag.value;
    switch (tag.type) {
    case 'i': {
        std::int64_t number = 0;
        // The range spans the signed and unsigned 32-bit types together, the widest a binary
        // integer tag has. "+007" becomes "i:7".
        if (!readInteger(value, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::uint32_t>::max(), number)) {
            return "its value is not an integer in [-2^31, 2^32)";
        }
        appendInteger(to, number);
        return {};
    }
    case 'f': {
        float number = 0;
        if (!readFloat(value, number)) {
            return "its value is not a float";
        }
        appendFloat(to, number);
        return {};
    }
    case 'A':
        if (value.size() != 1 || value[0] < '!' || value[0] > '~') {
            return "its value is not one printable character";
        }
        to += value;
        return {};
    case 'Z':
        to += value;
        return {};
    case 'H':
        if (value.size() % 2 != 0) {
            return "its value has an odd number of hex digits";
        }
        // Digits are put in upper case, so "1ae3" and "1AE3" give the same text.
        for (const char c : value) {
            const int digit = hexDigit(c);
            if (digit < 0) {
                return "its value is not hex digits";
            }
            to += "0123456789ABCDEF"[digit];
        }
        return {};
    case 'B':
        return normalOfArray(value, to);
    default:
        return "its type is not one of AifZHB";
    }
}

// aux points at the type byte, with the value behind it, as htslib's accessors expect.
std::string_view normalOfAux(const std::uint8_t* aux, std::string& to) {
    to.clear();
    const char type = static_cast<char>(aux[0]);
    switch (type) {
    case 'c':
    case 'C':
    case 's':
    case 'S':
    case 'i':
    case 'I':
        // The stored width is dropped: a 5 held as 'C' or as 'i' gives "i:5", as it does from
        // text.
        to += "i:";
        appendInteger(to, bam_aux2i(aux));
        return {};
    case 'f':
    case 'd':
        to += "f:";
        // A double is narrowed to a float, so that it is written with the same digits as an 'f'
        // value.
        appendFloat(to, static_cast<float>(bam_aux2f(aux)));
        return {};
    case 'A':
        to += "A:";
        to += bam_aux2A(aux);
        return {};
    case 'Z':
        to += "Z:";
        to += bam_aux2Z(aux);
        return {};
    case 'H':
        to += "H:";
        for (const char* digit = bam_aux2Z(aux); *digit != '\0'; ++digit) {
            const int value = hexDigit(*digit);
            // A character that is no hex digit is kept as it stands, where normalOfText would
            // refuse it.
            to += value < 0 ? *digit : "0123456789ABCDEF"[value];
        }
        return {};
    case 'B': {
        ArrayType array;
        const char subtype = static_cast<char>(aux[1]);
        if (!arrayType(subtype, array)) {
            return "its array's subtype is not one of cCsSiIf";
        }
        to += "B:";
        // Unlike a single integer's width, an array's subtype is kept, so equal values under
        // different subtypes remain different texts.
        to += subtype;
        const std::uint32_t length = bam_auxB_len(aux);
        for (std::uint32_t i = 0; i < length; ++i) {
            to += ',';
            if (array.floats) {
                appendFloat(to, static_cast<float>(bam_auxB2f(aux, i)));
            } else {
                appendInteger(to, bam_auxB2i(aux, i));
            }
        }
        return {};
    }
    default:
        return "its type is not one of AcCsSiIfZHB";
    }
}

ListedTags::ListedTags(const RecordFields& fields) : fields_(fields) {}

void ListedTags::clear() {
    // Only the marks are reset; the old strings stay until fill empties them for reuse.
    filled_.fill(false);
    haveReadGroup_ = false;
}

int ListedTags::placeOf(TagName name) const {
    // RG is answered here alone, so it is not found among the listed tags even if it stands there.
    if (name == TagName{'R', 'G'}) {
        return fields_.readGroups ? readGroup : notListed;
    }
    for (std::size_t i = 0; i < fields_.tagCount; ++i) {
        if (fields_.tags[i] == name) {
            return static_cast<int>(i);
        }
    }
    return notListed;
}

bool ListedTags::filled(int place) const {
    // place must be one that placeOf found, not notListed, since anything but readGroup is used as
    // an index.
    return place == readGroup ? haveReadGroup_ : filled_[static_cast<std::size_t>(place)];
}

std::string* ListedTags::fill(int place) {
    // A tag seen again in the same record gets null, so its first value stands.
    if (filled(place)) {
        return nullptr;
    }
    std::string* value = &readGroup_;
    if (place == readGroup) {
        haveReadGroup_ = true;
    } else {
        filled_[static_cast<std::size_t>(place)] = true;
        value = &values_[static_cast<std::size_t>(place)];
    }
    value->clear();
    return value;
}

void ListedTags::appendTo(std::string& annotation) const {
    // The read group comes first, then the tags in the order of fields_. A tag without a value
    // still gets its absent mark, so later values keep their positions.
    if (fields_.readGroups) {
        if (haveReadGroup_) {
            annotation::appendText(annotation, readGroup_);
        } else {
            annotation::appendAbsent(annotation);
        }
    }
    for (std::size_t i = 0; i < fields_.tagCount; ++i) {
        if (filled_[i]) {
            annotation::appendText(annotation, values_[i]);
        } else {
            annotation::appendAbsent(annotation);
        }
    }
}

} // namespace tag_text
