// How much memory the read sets may take, and where their sorted runs go.
#ifndef MEMORY_BUDGET_HPP
#define MEMORY_BUDGET_HPP

#include <cstdint>
#include <string>

// A size as given on the command line: a whole number of bytes, optionally followed by K, M, G
// or T (either case, powers of 1024). Throws std::invalid_argument for anything else, zero
// and sizes beyond 64 bits included.
std::uint64_t parseMemorySize(const std::string& text);

// Half of the memory available now: the least of the kernel's MemAvailable, what the cgroups'
// memory.max leave beside their current use, and what RLIMIT_AS and RLIMIT_DATA leave beside
// what the process already maps.
std::uint64_t defaultMemoryBudget();

// $TMPDIR when it is set and not empty, else /tmp.
std::string defaultTempDir();

#endif
