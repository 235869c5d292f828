// The values of the tool's further options, as Boost.Program_options takes them
// from the command line: each type with the validate() that parses and checks it.
#ifndef OPTION_VALUES_HPP
#define OPTION_VALUES_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "input/RecordFields.hpp"

// A --memory value: a size with its unit, e.g. 512M, 1.5G or 4GiB.
struct MemorySize {
    std::uint64_t bytes = 0;
};

void validate(boost::any& value, const std::vector<std::string>& words, MemorySize*, int);

// A size as given on the command line: a number, whole or with a fraction, and its unit: B, or
// K, M, G or T, each alone or with B or iB after it (either case; all powers of 1024, as M and G
// have always been). A fraction of a byte is dropped. Throws std::invalid_argument for anything
// else, a number without a unit, zero and sizes beyond 64 bits included.
std::uint64_t parseMemorySize(const std::string& text);

// The size in the largest of those units that holds it whole, as parseMemorySize reads it back:
// 64K, 1536M, 40B.
std::string memorySizeText(std::uint64_t bytes);

// What an invalid size is told, after the size itself.
constexpr const char* memorySizeForms =
    "a size is a number and its unit: B, or K, M, G or T, alone or followed by B or iB (all "
    "powers of 1024), e.g. 512M, 1.5G, 4GiB";

// A --threads value: a whole number of at least one.
constexpr const char* threadCountForm = "a whole number of threads, 1 or more, e.g. 4";
struct ThreadCount {
    int threads = 0;
};

void validate(boost::any& value, const std::vector<std::string>& words, ThreadCount*, int);

// A --tags value: two-character SAM tag names, comma-separated, e.g. BC,RX,QT. Held as records
// carry them: ascending and each once, with RG taken out as the read group, a field of its own.
// More tags than a record can be compared with, an empty list or a name not of the form
// [A-Za-z][A-Za-z0-9] are invalid.
struct TagList {
    std::vector<TagName> tags;
    bool readGroups = false;
};

void validate(boost::any& value, const std::vector<std::string>& words, TagList*, int);

// The tags of a list given as text, as validate() takes them. Throws std::invalid_argument with
// the reason for a list that is not one.
TagList parseTagList(const std::string& text);

// What --tags alone compares: the tags that a conversion of reads is expected to keep. Sample
// barcodes (BC, QT), unique molecular identifiers (RX, QX, OX, BZ, MI) and cell barcodes (CB, CR,
// CY), under the names the SAM format gives them.
constexpr const char* defaultTags = "BC,QT,RX,QX,OX,BZ,MI,CB,CR,CY";

#endif
