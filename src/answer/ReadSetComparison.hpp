// The tool's answer: do two sorted read sets agree entry by entry?
#ifndef READ_SET_COMPARISON_HPP
#define READ_SET_COMPARISON_HPP

#include <ostream>
#include <string>
#include <vector>

// Writes the report of the first disagreement (different sizes, or the first differing
// position) to `report` and returns 1; returns 0, writing nothing, when the sets agree.
// With escapeControlBytes, bytes below 0x20 and 0x7F in reads are written as \xHH so that
// they cannot drive a terminal.
int compareReadSets(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    std::ostream& report, bool escapeControlBytes);

#endif
