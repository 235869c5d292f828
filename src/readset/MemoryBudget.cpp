#include "MemoryBudget.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>

namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// The number of kB after `key` in a /proc file of "Key:   N kB" lines, or `unlimited`. Taken
// line by line: /proc/self/status begins with lines whose value is not a number (Name, State).
std::uint64_t procKilobytes(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            std::istringstream fields(line.substr(key.size()));
            std::uint64_t value = 0;
            return fields >> value ? value * 1024 : unlimited;
        }
    }
    return unlimited;
}

std::uint64_t readNumber(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text == "max") {
        return unlimited;
    }
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return unlimited;
    }
}

// What the tightest memory.max of this process's cgroup and its parents leaves.
std::uint64_t cgroupAvailable() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::uint64_t available = unlimited;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) != 0) {
            continue;
        }
        std::string group = line.substr(3);
        for (;;) {
            const std::string dir = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
            const std::uint64_t limit = readNumber(dir + "/memory.max");
            if (limit != unlimited) {
                const std::uint64_t used = readNumber(dir + "/memory.current");
                const std::uint64_t left = used == unlimited || used >= limit ? 0 : limit - used;
                available = std::min(available, left);
            }
            if (group.empty() || group == "/") {
                break;
            }
            group = group.substr(0, group.find_last_of('/'));
        }
    }
    return available;
}

std::uint64_t limitAvailable(int resource, const std::string& usageKey) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return unlimited;
    }
    const std::uint64_t used = procKilobytes("/proc/self/status", usageKey);
    const std::uint64_t cap = limit.rlim_cur;
    return used == unlimited ? cap : used >= cap ? 0 : cap - used;
}

} // namespace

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
        if (value > (unlimited - digit) / 10) {
            throw std::invalid_argument("memory size");
        }
        value = value * 10 + digit;
    }
    if (value == 0 || value > (unlimited >> shift)) {
        throw std::invalid_argument("memory size");
    }
    return value << shift;
}

std::uint64_t defaultMemoryBudget() {
    const std::uint64_t available =
        std::min({procKilobytes("/proc/meminfo", "MemAvailable:"), cgroupAvailable(),
                  limitAvailable(RLIMIT_AS, "VmSize:"), limitAvailable(RLIMIT_DATA, "VmData:")});
    return std::max<std::uint64_t>(available / 2, 1);
}

std::string defaultTempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}
