// FASTQ and FASTA comments as tags. Any comment is read through the header's annotation without
// a crash, and every word it takes as a tag has one form: a value that a word gives in its
// normal form, written back as a word, gives that same form again, so that a tag compares equal
// to itself however a file wrote it; and the form keeps the value the word gave.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "input/HeaderAnnotation.hpp"
#include "input/RecordAnnotation.hpp"
#include "input/TagText.hpp"

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// The value's normal form, where the word is a tag whose value fits its type.
bool normalOf(std::string_view word, std::string& normal) {
    if (!tag_text::startsAsTag(word)) {
        return false;
    }
    tag_text::TextTag tag;
    return tag_text::cutTextTag(word, tag).empty() && tag_text::normalOfText(tag, normal).empty();
}

// A normal form is its own normal form, written as a word under any name.
void requireSettled(std::string_view normal) {
    std::string again;
    require(normalOf("XX:" + std::string(normal), again));
    require(again == normal);
}

// The normal form holds the value the word gave, as the C library reads both: a float keeps every
// bit, an integer its value, hex digits their case aside.
void requireSameValue(std::string_view word, std::string_view normal) {
    const std::string value(word.substr(5));
    const std::string normalValue(normal.substr(2));
    switch (word[3]) {
    case 'f': {
        const float given = std::strtof(value.c_str(), nullptr);
        const float kept = std::strtof(normalValue.c_str(), nullptr);
        require(std::memcmp(&given, &kept, sizeof given) == 0);
        break;
    }
    case 'i':
        require(std::strtoll(value.c_str(), nullptr, 10) ==
                std::strtoll(normalValue.c_str(), nullptr, 10));
        break;
    case 'H':
        require(value.size() == normalValue.size() &&
                std::equal(value.begin(), value.end(), normalValue.begin(), [](char a, char b) {
                    return std::toupper(static_cast<unsigned char>(a)) == b;
                }));
        break;
    case 'A':
    case 'Z':
        require(value == normalValue);
        break;
    default:
        break;
    }
}

// Names, read groups and tags that the seeds use, so that comments reach every listed path.
RecordFields listedFields() {
    RecordFields fields;
    fields.names = true;
    fields.readGroups = true;
    for (const TagName name : {TagName{'B', 'C'}, TagName{'M', 'I'}, TagName{'R', 'X'},
                               TagName{'X', 'A'}, TagName{'X', 'B'}, TagName{'X', 'F'},
                               TagName{'X', 'H'}, TagName{'X', 'I'}, TagName{'X', 'Z'}}) {
        fields.tags[fields.tagCount++] = name;
    }
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view comment(reinterpret_cast<const char*>(data), size);
    std::string normal;
    for (std::size_t start = 0; start <= comment.size();) {
        const std::size_t tab = std::min(comment.find('\t', start), comment.size());
        const std::string_view word = comment.substr(start, tab - start);
        if (normalOf(word, normal)) {
            requireSameValue(word, normal);
            requireSettled(normal);
        }
        start = tab + 1;
    }

    static const RecordFields fields = listedFields();
    HeaderAnnotation header(fields, 0);
    std::string annotation;
    const std::string fault = header.append("read\t" + std::string(comment), annotation);
    if (!fault.empty()) {
        return 0;
    }
    const annotation::Fields read = annotation::readFields(annotation, fields);
    require(read.name == "read");
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        if (!read.tags[i].empty()) {
            requireSettled(read.tags[i]);
        }
    }
    return 0;
}
