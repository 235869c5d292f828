/*
 * Turns a digest's kind and its sums into text and back, and gathers sums by read group. A kind's
 * name is a fixed sequence of words, which the writer appends and the parser takes off the front
 * in the same order, so a change to one needs the same change in the other. The parsers return
 * false on text they refuse and set their output only once the whole text has been accepted.
 */
#include "input/ReadDigest.hpp"

#include <algorithm>

namespace {

constexpr char hexDigits[] = "0123456789abcdef";
constexpr std::size_t hexLength = 32;

} // namespace

DigestKind digestKindOf(RecordFields fields) {
    return DigestKind{fields};
}

std::string digestKindName(DigestKind kind) {
    const RecordFields& fields = kind.fields;
    std::string name = fields.asSequenced ? "sequenced-" : "canonical-";
    name += fields.qualities ? "records" : "reads";
    if (fields.ignoreCase) {
        name += "+ignore-case";
    }
    if (fields.names) {
        name += "+names+mates";
    }
    if (fields.readGroups) {
        name += "+read-groups";
    }
    // Tags are written in the order they stand, but parseDigestKind() takes only an ascending
    // list: BC then RX gives "+tags=BC,RX", which reads back, while RX then BC would not.
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        name += i == 0 ? "+tags=" : ",";
        name.append(fields.tags[i].data(), 2);
    }
    return name + "/1";
}

bool parseDigestKind(std::string_view name, DigestKind& kind) {
    RecordFields fields;
    // Takes `word` off the front of `name`, or leaves `name` as it was, so that another word can
    // be tried at the same place.
    const auto take = [&name](std::string_view word) {
        if (name.substr(0, word.size()) != word) {
            return false;
        }
        name.remove_prefix(word.size());
        return true;
    };
    if (take("sequenced-")) {
        fields.asSequenced = true;
    } else if (!take("canonical-")) {
        return false;
    }
    if (take("records")) {
        fields.qualities = true;
    } else if (!take("reads")) {
        return false;
    }
    fields.ignoreCase = take("+ignore-case");
    fields.names = take("+names+mates");
    fields.readGroups = take("+read-groups");
    if (take("+tags=")) {
        const auto isLetter = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        };
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        // At least one tag must follow "+tags=": in "+tags=/1" the "/1" is taken for a tag and
        // refused, as is a list ending in a comma.
        do {
            if (name.size() < 2 || fields.tagCount == RecordFields::mostTags) {
                return false;
            }
            const TagName tag = {name[0], name[1]};
            name.remove_prefix(2);
            // A tag name as SAM has it; the list ascending, each once, and never RG.
            if (!isLetter(tag[0]) || !(isLetter(tag[1]) || isDigit(tag[1])) ||
                tag == TagName{'R', 'G'} ||
                (fields.tagCount > 0 && !(fields.tags[fields.tagCount - 1] < tag))) {
                return false;
            }
            fields.tags[fields.tagCount++] = tag;
        } while (take(","));
    }
    // Words out of order, repeated or unknown are still in `name` here and so are refused.
    if (name != "/1") {
        return false;
    }
    kind = DigestKind{fields};
    return true;
}

std::string digestHex(const DigestSums& digest) {
    std::string text(hexLength, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        // Digits are filled from the lowest up: a `high` of 0x1f puts 'f' at 15 and '1' at 14, the
        // zeros before them kept.
        text[15 - i] = hexDigits[(digest.high >> (4 * i)) & 0xF];
        text[31 - i] = hexDigits[(digest.low >> (4 * i)) & 0xF];
    }
    return text;
}

bool parseDigestHex(std::string_view text, DigestSums& digest) {
    if (text.size() != hexLength) {
        return false;
    }
    std::uint64_t halves[2] = {0, 0};
    for (std::size_t i = 0; i < hexLength; ++i) {
        const char c = text[i];
        std::uint64_t value = 0;
        if (c >= '0' && c <= '9') {
            value = static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            // Capital digits are refused, so each digest has just one accepted spelling, the one
            // digestHex() writes.
            value = static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            return false;
        }
        std::uint64_t& half = halves[i / 16];
        half = (half << 4) | value;
    }
    digest.high = halves[0];
    digest.low = halves[1];
    return true;
}

void addToReadGroup(std::vector<ReadGroupSums>& groups, const ReadGroupSums& part) {
    // `groups` must be sorted by readGroupBefore(). The search finds the first group not before
    // `part`; if `part` is not before it either, they are the same group. Otherwise inserting
    // there keeps the order.
    const auto at = std::lower_bound(groups.begin(), groups.end(), part, readGroupBefore);
    if (at != groups.end() && !readGroupBefore(part, *at)) {
        addSums(at->sums, part.sums);
    } else {
        groups.insert(at, part);
    }
}
