/*
 * Turns the text of three command-line options into typed values, refusing whatever does not fit
 * with a message that says why. Boost.Program_options reaches each validate() by overload on its
 * unused pointer parameter, and each one stores a finished value or throws. Sizes and tag lists go
 * through parsers that can also be called on their own; those throw std::invalid_argument, which
 * validate() turns into an error of the library naming the option. Thread counts are checked in
 * place. No state is kept between calls.
 */
#include "driver/OptionValues.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

namespace po = boost::program_options;

namespace {

// The bound that the overflow checks of parseMemorySize divide or shift, so that they compare
// before the arithmetic could wrap.
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// The power of 1024 that a unit stands for: B alone, or K, M, G or T with nothing, B or iB
// after it, in either case.
unsigned unitShift(const std::string& unit) {
    if (unit.size() == 1 && upper(unit[0]) == 'B') {
        return 0;
    }
    const std::string prefixes = "KMGT";
    // An empty unit and an unknown letter both end as npos, so a number without a unit is refused
    // below.
    const std::size_t prefix = unit.empty() ? std::string::npos : prefixes.find(upper(unit[0]));
    const std::string rest = unit.empty() ? std::string() : unit.substr(1);
    const bool restFits = rest.empty() || (rest.size() == 1 && upper(rest[0]) == 'B') ||
                          (rest.size() == 2 && upper(rest[0]) == 'I' && upper(rest[1]) == 'B');
    if (prefix == std::string::npos || !restFits) {
        throw std::invalid_argument("memory size");
    }
    // The position in "KMGT" gives the power: K is at 0 and shifts by 10, G at 2 by 30, T at 3 by
    // 40.
    return 10 * static_cast<unsigned>(prefix + 1);
}

} // namespace

void validate(boost::any& value, const std::vector<std::string>& words, MemorySize*, int) {
    // A value already stored means that the option was given before, and this throws rather than
    // letting the later one win.
    po::validators::check_first_occurrence(value);
    const std::string& word = po::validators::get_single_string(words);
    try {
        value = MemorySize{parseMemorySize(word)};
    } catch (const std::invalid_argument&) {
        po::error_with_option_name invalid("the argument ('%value%') for option "
                                           "'%canonical_option%' is invalid: " +
                                           std::string(memorySizeForms));
        invalid.set_substitute("value", word);
        throw invalid;
    }
}

// Finds the extent of the digits first, then the unit, and only then computes, in whole numbers
// throughout so that no size is rounded by floating point. The order matters: the overflow check
// and the fraction both need the unit's shift.
std::uint64_t parseMemorySize(const std::string& text) {
    std::size_t end = 0;
    while (end < text.size() && isDigit(text[end])) {
        ++end;
    }
    const std::size_t whole = end;
    std::size_t fraction = 0;
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && isDigit(text[end])) {
            ++end;
            ++fraction;
        }
        // A point needs digits on both sides: "1.G" is refused here and ".5G" just below.
        if (fraction == 0) {
            throw std::invalid_argument("memory size");
        }
    }
    if (whole == 0) {
        throw std::invalid_argument("memory size");
    }
    const unsigned shift = unitShift(text.substr(end));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < whole; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests whether value * 10 + digit would pass 64 bits before computing it, as a wrapped
        // result could look like a valid small size.
        if (value > (unlimited - digit) / 10) {
            throw std::invalid_argument("memory size");
        }
        value = value * 10 + digit;
    }
    if (value > (unlimited >> shift)) {
        throw std::invalid_argument("memory size");
    }
    std::uint64_t bytes = value << shift;
    // The fraction's bytes, rounded down. Digits beyond the fifteenth cannot change a byte of a
    // size within 64 bits; leaving them out keeps each step below within 64 bits too.
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;
    // Starts past the point; without a fraction, whole + 1 is already beyond end and the loop does
    // not run.
    for (std::size_t i = whole + 1; i < end && i < whole + 1 + 15; ++i) {
        numerator = numerator * 10 + static_cast<std::uint64_t>(text[i] - '0');
        denominator *= 10;
    }
    // With B the shift is 0 and the fraction is dropped: 1.5B is one byte.
    if (shift > 0 && numerator > 0) {
        // numerator / denominator of 2^shift, without overflowing: in steps of ten bits.
        std::uint64_t part = 0;
        std::uint64_t remainder = numerator;
        // Long division in base 1024. For 1.5K, 5/10 takes one step: 5 * 1024 = 5120, divided by
        // 10 is 512, giving 1024 + 512 = 1536 bytes. The remainder stays below 10^15, so its
        // product with 1024 fits 64 bits.
        for (unsigned bits = 0; bits < shift; bits += 10) {
            remainder *= 1024;
            part = part * 1024 + remainder / denominator;
            remainder %= denominator;
        }
        if (part > unlimited - bytes) {
            throw std::invalid_argument("memory size");
        }
        bytes += part;
    }
    // Checked on the result, so that a fraction rounding down to nothing, such as 0.0001K, is
    // refused like 0G.
    if (bytes == 0) {
        throw std::invalid_argument("memory size");
    }
    return bytes;
}

std::string memorySizeText(std::uint64_t bytes) {
    const char units[] = "BKMGT";
    unsigned unit = 0;
    // Divides only while nothing is lost: 1.5G comes down to 1536 after two steps and stops there,
    // as "1536M". Zero would divide for ever evenly, so it is kept at "0B"; the array's terminator
    // is not counted as a unit.
    while (unit + 1 < sizeof units - 1 && bytes != 0 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + units[unit];
}

void validate(boost::any& value, const std::vector<std::string>& words, ThreadCount*, int) {
    po::validators::check_first_occurrence(value);
    const std::string& word = po::validators::get_single_string(words);
    // At most nine digits, so that std::stoi below cannot go out of an int's range; signs and
    // spaces are refused too.
    const bool digits =
        !word.empty() && word.size() <= 9 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(word) < 1) {
        // As a size's message does, it says what is accepted.
        po::error_with_option_name invalid(
            std::string(word.empty() ? "the argument" : "the argument ('%value%')") +
            " for option '%canonical_option%' is invalid: " + threadCountForm);
        invalid.set_substitute("value", word);
        throw invalid;
    }
    value = ThreadCount{std::stoi(word)};
}

namespace {

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

// Takes the names between commas one by one and puts them in order at the end: "RX,BC,RG,BC" gives
// BC and RX, with readGroups set.
TagList parseTagList(const std::string& text) {
    if (text.empty()) {
        throw std::invalid_argument("the list is empty");
    }
    TagList list;
    std::size_t start = 0;
    for (;;) {
        // The last name has no comma after it and ends at the text's end. After a trailing comma
        // an empty name is left, which the check below refuses.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, comma - start);
        if (name.size() != 2 || !isLetter(name[0]) || !(isLetter(name[1]) || isDigit(name[1]))) {
            throw std::invalid_argument("'" + name +
                                        "' is not a tag name: two characters, a letter and then "
                                        "a letter or digit, e.g. BC");
        }
        if (name == "RG") {
            list.readGroups = true;
        } else {
            list.tags.push_back(TagName{name[0], name[1]});
        }
        if (comma == text.size()) {
            break;
        }
        start = comma + 1;
    }
    // std::unique drops only neighbours that are equal, so the sort has to come first. The limit
    // is checked after both, so repeated names do not count towards it.
    std::sort(list.tags.begin(), list.tags.end());
    list.tags.erase(std::unique(list.tags.begin(), list.tags.end()), list.tags.end());
    if (list.tags.size() > RecordFields::mostTags) {
        throw std::invalid_argument("more than " + std::to_string(RecordFields::mostTags) +
                                    " tags besides RG");
    }
    return list;
}

void validate(boost::any& value, const std::vector<std::string>& words, TagList*, int) {
    po::validators::check_first_occurrence(value);
    const std::string& word = po::validators::get_single_string(words);
    try {
        value = parseTagList(word);
    } catch (const std::invalid_argument& reason) {
        // Built whole: a placeholder of the library's messages could stand in the user's text.
        throw po::error("the argument ('" + word +
                        "') for option '--tags' is invalid: " + reason.what());
    }
}
