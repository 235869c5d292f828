// A record's annotation: the fields it carries beside its bases and qualities (its name and mate
// number, its read group, its tags) as one string of bytes, which the held reads, the sorted
// runs, the merge and the comparison take as they take the bases: two records have the same
// fields exactly when their annotations are the same bytes. The readers write it; the listing,
// the summary and the digest read it back.
//
// The fields stand in this order, each only where the record's fields carry it:
//   names:       the name's length (varint), the name; then the mate number as one byte:
//                0 for none, 1 or 2
//   read groups: the RG value as an optional text
//   each tag of the fields' list, in the list's order: the tag as an optional text, its type
//                letter, ':' and its value as SAM text in one form for each value (TagText.hpp)
// An optional text is a varint, 0 where the record has none, else its length + 1, then its bytes.
// A varint is seven bits a byte, the lowest first, the high bit set on every byte but the last.
#ifndef RECORD_ANNOTATION_HPP
#define RECORD_ANNOTATION_HPP

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "input/RecordFields.hpp"

namespace annotation {

// The record's name and mate number (0: none, 1, 2).
void appendName(std::string& to, std::string_view name, int mate);
// An optional text that the record has, or does not have.
void appendText(std::string& to, std::string_view text);
void appendAbsent(std::string& to);

// An annotation read back: views into it.
struct Fields {
    std::string_view name;
    int mate = 0;
    bool hasReadGroup = false;
    std::string_view readGroup;
    // Of each tag of the fields' list, in its order: "T:VALUE", empty where the record has none.
    std::array<std::string_view, RecordFields::mostTags> tags = {};
};

// Reads back an annotation written for records of `fields`. Throws std::logic_error where it is
// not one: annotations are only ever written by this program, for these fields.
Fields readFields(std::string_view annotation, const RecordFields& fields);

} // namespace annotation

#endif
