#include "readset/MemoryBudget.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <system_error>
#include <vector>

#include "base/FileErrors.hpp"

namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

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

std::string mebibytes(std::uint64_t bytes) {
    return std::to_string(bytes / MiB) + " MiB";
}

// What the limit leaves beside what the process maps now.
MemoryLimit processLimit(int resource, const std::string& usageKey, const char* name) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return MemoryLimit{unlimited, ""};
    }
    const std::uint64_t cap = limit.rlim_cur;
    const std::uint64_t used = procKilobytes("/proc/self/status", usageKey);
    const std::uint64_t taken = used == unlimited ? 0 : used;
    return MemoryLimit{taken >= cap ? 0 : cap - taken, errorText(name, " of ", mebibytes(cap))};
}

// The directories of a group's path under a mount point, the group's own first, then its
// parents' up to the mount point itself.
std::vector<std::string> levels(const std::string& mount, std::string group) {
    std::vector<std::string> dirs;
    while (!group.empty() && group.back() == '/') {
        group.pop_back();
    }
    for (;;) {
        dirs.push_back(mount + group);
        if (group.empty()) {
            return dirs;
        }
        group.erase(group.find_last_of('/'));
    }
}

} // namespace

MemoryLimit cgroupLimit(const CgroupFiles& files) {
    struct Kind {
        const char* limit;
        const char* usage;
    };
    const Kind v2{"memory.max", "memory.current"};
    const Kind v1{"memory.limit_in_bytes", "memory.usage_in_bytes"};
    MemoryLimit tightest{unlimited, ""};
    auto consider = [&](const std::string& dir, const Kind& kind) {
        const std::string limitFile = dir + "/" + kind.limit;
        const std::uint64_t limit = readNumber(limitFile);
        if (limit == unlimited) {
            return;
        }
        const std::uint64_t used = readNumber(dir + "/" + kind.usage);
        const std::uint64_t left = used == unlimited || used >= limit ? 0 : limit - used;
        if (left < tightest.available) {
            tightest = MemoryLimit{left, errorText("the cgroup memory limit of ", mebibytes(limit),
                                                   " (", quoted(limitFile), ")")};
        }
    };
    // Lines "hierarchy:controllers:path": hierarchy 0 with no controllers is cgroup v2, mounted
    // at the root (or under "unified" beside v1's); v1's memory controller has a mount of its
    // own, named after the controllers it holds.
    std::ifstream in(files.membership);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        std::vector<std::string> mounts;
        const Kind* kind = &v1;
        if (controllers.empty()) {
            mounts = {files.root, files.root + "/unified"};
            kind = &v2;
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            mounts = {files.root + "/" + controllers};
            if (controllers != "memory") {
                mounts.push_back(files.root + "/memory");
            }
        }
        for (const std::string& mount : mounts) {
            for (const std::string& dir : levels(mount, group)) {
                consider(dir, *kind);
            }
        }
    }
    return tightest;
}

MemoryLimits measureMemoryLimits() {
    const std::uint64_t memAvailable = procKilobytes("/proc/meminfo", "MemAvailable:");
    MemoryLimit shared{memAvailable,
                       memAvailable == unlimited
                           ? std::string("the memory available")
                           : errorText("the memory available (", mebibytes(memAvailable), ")")};
    MemoryLimit group = cgroupLimit();
    if (group.available < shared.available) {
        shared = std::move(group);
    }
    return MemoryLimits{std::move(shared),
                        processLimit(RLIMIT_AS, "VmSize:", "the address-space limit (ulimit -v)"),
                        processLimit(RLIMIT_DATA, "VmData:", "the data-size limit (ulimit -d)")};
}

MemoryLimit tightestMemoryLimit(const MemoryLimits& limits, std::uint64_t ownBytes) {
    MemoryLimit tightest = limits.shared;
    for (MemoryLimit limit : {limits.addressSpace, limits.dataSize}) {
        limit.available = limit.available > ownBytes ? limit.available - ownBytes : 0;
        if (limit.available < tightest.available) {
            tightest = std::move(limit);
        }
    }
    return tightest;
}

NotEnoughMemory::NotEnoughMemory(const MemoryLimit& tightest)
    : std::runtime_error("not enough memory: " + tightest.name) {}

// Once memory has run out, the limit that ran out is the one with least left.
NotEnoughMemory::NotEnoughMemory()
    : NotEnoughMemory(tightestMemoryLimit(measureMemoryLimits(), 0)) {}

bool isOutOfMemory(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr ||
        dynamic_cast<const NotEnoughMemory*>(&error) != nullptr) {
        return true;
    }
    // A thread whose stack cannot be mapped fails to start with EAGAIN; the task scheduler
    // reports a worker that it could not start so in a message of its own.
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (system != nullptr) {
        return system->code() == std::errc::resource_unavailable_try_again ||
               system->code() == std::errc::not_enough_memory;
    }
    return std::string_view(error.what()).rfind("pthread_create has failed", 0) == 0;
}

std::string defaultTempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}
