// A tag's value as a record's annotation holds it: "T:VALUE", in one form for each value, so
// that a tag read from SAM text, from BAM or CRAM aux data or from a FASTQ comment gives the
// same bytes whenever it holds the same value:
//   integers (BAM c C s S i I, SAM i)  "i:" and the value in decimal
//   floats (f)                         "f:" and printf's "%.9g" of the float, which tells every
//                                      float from every other
//   a character (A)                    "A:" and the character
//   text (Z)                           "Z:" and the text
//   hex (H)                            "H:" and the digits in upper case
//   arrays (B)                         "B:", the subtype's letter, then "," and each value as above
// The read group, a field of its own, is the RG tag's text alone.
#ifndef TAG_TEXT_HPP
#define TAG_TEXT_HPP

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/RecordFields.hpp"

namespace tag_text {

// Whether a FASTQ or FASTA comment word is a tag by its start: a tag's name (a letter, then a
// letter or a digit), then ':'. Other words, such as "length=150", are not looked at.
bool startsAsTag(std::string_view word);

// A comment word of the form "XX:T:value" (samtools fastq -T), cut into its parts.
struct TextTag {
    TagName name = {};
    char type = 0;
    std::string_view value;
};

// Cuts a word that starts as a tag into its parts; the fault where it is not "XX:T:value" with
// T one of AifZHB, else empty.
std::string_view cutTextTag(std::string_view word, TextTag& tag);

// Replaces `to` with the tag's value in the annotation's form; the fault where the value does
// not fit its type, else empty.
std::string_view normalOfText(const TextTag& tag, std::string& to);

// Replaces `to` with the value of the aux field at `aux` (its type byte, as bam_aux_get gives
// it) in the annotation's form; the fault where htslib's data does not hold one.
std::string_view normalOfAux(const std::uint8_t* aux, std::string& to);

// The listed tags of one record and its read group, gathered as a record's comments or aux data
// give them, in whatever order, and written to its annotation in the order of the fields.
class ListedTags {
public:
    explicit ListedTags(const RecordFields& fields);

    // Forgets the last record's tags; their memory stays.
    void clear();

    // The place of a tag in the list, readGroup for RG where read groups are wanted, or
    // notListed.
    static constexpr int readGroup = -1;
    static constexpr int notListed = -2;
    int placeOf(TagName name) const;

    // The value to fill for the tag at `place` (readGroup: the RG text alone), or nullptr where
    // the record gave that tag already.
    std::string* fill(int place);
    bool filled(int place) const;

    // Appends the read group, where wanted, and each listed tag as the annotation holds them.
    void appendTo(std::string& annotation) const;

private:
    const RecordFields fields_;
    std::array<std::string, RecordFields::mostTags> values_;
    std::array<bool, RecordFields::mostTags> filled_ = {};
    std::string readGroup_;
    bool haveReadGroup_ = false;
};

} // namespace tag_text

#endif
