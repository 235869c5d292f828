/*
 * Turns the words given for two options into checked values. Boost.Program_options picks a
 * validate() overload by its pointer argument; each takes exactly one word, given once, and stores
 * its result in the boost::any or throws. The size overload leaves the arithmetic to
 * parseMemorySize, which reads the digits, then the suffix, and checks for overflow before it
 * multiplies or shifts.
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

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

} // namespace

void validate(boost::any& value, const std::vector<std::string>& words, MemorySize*, int) {
    po::validators::check_first_occurrence(value);
    const std::string& word = po::validators::get_single_string(words);
    try {
        value = MemorySize{parseMemorySize(word)};
    } catch (const std::invalid_argument&) {
        throw po::invalid_option_value(word);
    }
}

std::uint64_t parseMemorySize(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    const std::string suffix = text.substr(digits);
    unsigned shift = 0;
    if (suffix.size() == 1) {
        const std::string units = "KMGT";
        const std::size_t unit =
            units.find(static_cast<char>(suffix[0] >= 'a' ? suffix[0] - ('a' - 'A') : suffix[0]));
        if (unit == std::string::npos) {
            throw std::invalid_argument("memory size");
        }
        // K gives a shift of 10; T, the fourth letter, gives 40.
        shift = 10 * static_cast<unsigned>(unit + 1);
    } else if (!suffix.empty()) {
        throw std::invalid_argument("memory size");
    }
    if (digits == 0) {
        throw std::invalid_argument("memory size");
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently: after
        // 1844674407370955161 a 5 still fits and a 6 does not.
        if (value > (unlimited - digit) / 10) {
            throw std::invalid_argument("memory size");
        }
        value = value * 10 + digit;
    }
    // With T the largest count is 16777215; one more would shift bits out of the top.
    if (value == 0 || value > (unlimited >> shift)) {
        throw std::invalid_argument("memory size");
    }
    return value << shift;
}

void validate(boost::any& value, const std::vector<std::string>& words, ThreadCount*, int) {
    po::validators::check_first_occurrence(value);
    const std::string& word = po::validators::get_single_string(words);
    // At most nine digits, so that std::stoi stays within int and cannot throw.
    const bool digits =
        !word.empty() && word.size() <= 9 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(word) < 1) {
        throw po::invalid_option_value(word);
    }
    value = ThreadCount{std::stoi(word)};
}
