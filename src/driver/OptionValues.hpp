// The values of the tool's further options, as Boost.Program_options takes them
// from the command line: each type with the validate() that parses and checks it.
#ifndef OPTION_VALUES_HPP
#define OPTION_VALUES_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>

// A --memory value: a size in bytes, with an optional K, M, G or T.
struct MemorySize {
    std::uint64_t bytes = 0;
};

void validate(boost::any& value, const std::vector<std::string>& words, MemorySize*, int);

// A size as given on the command line: a whole number of bytes, optionally followed by K, M, G
// or T (either case, powers of 1024). Throws std::invalid_argument for anything else, zero
// and sizes beyond 64 bits included.
std::uint64_t parseMemorySize(const std::string& text);

// A --threads value: a whole number of at least one.
struct ThreadCount {
    int threads = 0;
};

void validate(boost::any& value, const std::vector<std::string>& words, ThreadCount*, int);

#endif
