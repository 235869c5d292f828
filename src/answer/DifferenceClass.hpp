// Why a record whose counts differ differs: the classes of the diagnosis, in the order in which
// they are reported.
#ifndef DIFFERENCE_CLASS_HPP
#define DIFFERENCE_CLASS_HPP

#include <cstddef>
#include <cstdint>

enum class DifferenceClass : std::uint8_t {
    copies,       // in both files, with different counts
    trimmed,      // its counterpart in the other file is a part of it, or it is a part of that
    masked,       // same length; differs only where one has N, or in upper and lower case
    edited,       // same length; a few substitutions
    reversed,     // as sequenced, its counterpart is its reverse complement (--as-sequenced)
    qualities,    // same bases; other qualities
    names,        // same read; another name
    mates,        // same read and name, another mate number; or moved to another pair
    readGroups,   // same read; another read group
    tags,         // same read; other tags
    missing,      // no counterpart in the other file
    unexplained,  // a counterpart that no class above describes
    unclassified, // left unpaired: more differing records than the memory lets pair up
};

constexpr std::size_t differenceClassCount = 13;

// The class as the listing and the summary name it: "copies", "read-groups" ...
const char* differenceClassName(DifferenceClass kind);

#endif
