#include "readset/MemoryBudget.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <system_error>
#include <vector>

#include "base/FileErrors.hpp"
#include "readset/PagePopulation.hpp"
#include "readset/RunSizes.hpp"

namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// The allocator's arenas: each one beside the main heap reserves 64 MiB of address space (glibc's
// largest heap on 64 bits), and a thread that finds every arena busy would make another. Two
// serve threads that allocate little on their hot paths.
constexpr int arenas = 2;
constexpr std::uint64_t arenaReserve = 64 * MiB;
// The stacks of the tool's own threads (reading ahead, loading, spilling, decoding runs), which
// go no deeper than a few calls; and how many of them there can be at once for each file: a
// load, its input (decoded on one thread, the compressed bytes read on another) and its spill,
// and where the run has more than one thread, the runs of a merge decoded ahead (or, while
// loading goes on, the held reads of a spill gathered ahead), the walk's, the parsers of a file
// read in parts (half the run's threads each, as both files load at once) and the threads that
// fault in the pages of its two blocks of held reads. Beside them is htslib's pool of one thread
// for each the run has (none for one); the task scheduler's workers have started before the
// budget is set, so what the process maps counts them already.
constexpr std::size_t threadStack = std::size_t(2) << 20;
constexpr std::uint64_t threadsPerFile = 4;
// The runs of a merge decoded ahead and the walk's.
constexpr std::uint64_t readAheadThreadsPerFile = runsReadAhead + 1;
// What buffers beside the budget take at most: the input's read-ahead blocks, the decompressors'
// windows and htslib's blocks.
constexpr std::uint64_t bufferMargin = 64 * MiB;
// A default budget below this would write a run for every few reads.
constexpr std::uint64_t leastBudget = 4 * MiB;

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

// The address space that a run on `threads` threads still takes beyond what it maps now.
std::uint64_t ownAddressSpace(int threads) {
    const bool several = threads > 1;
    const std::uint64_t pool = several ? static_cast<std::uint64_t>(threads) : 0;
    const auto population = static_cast<std::uint64_t>(2 * populationThreadsPerBlock(threads));
    const std::uint64_t perFile =
        threadsPerFile + (several ? readAheadThreadsPerFile + population + pool / 2 : 0);
    const std::uint64_t page = 4096;
    return (arenas - 1) * arenaReserve + (2 * perFile + pool) * (threadStack + page) + bufferMargin;
}

MemoryLimit processLimit(int resource, const std::string& usageKey, const char* name, int threads) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return MemoryLimit{unlimited, ""};
    }
    const std::uint64_t cap = limit.rlim_cur;
    const std::uint64_t used = procKilobytes("/proc/self/status", usageKey);
    const std::uint64_t taken = (used == unlimited ? 0 : used) + ownAddressSpace(threads);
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

MemoryLimit tightestMemoryLimit(int threads) {
    const std::uint64_t memAvailable = procKilobytes("/proc/meminfo", "MemAvailable:");
    MemoryLimit tightest{memAvailable,
                         memAvailable == unlimited
                             ? std::string("the memory available")
                             : errorText("the memory available (", mebibytes(memAvailable), ")")};
    for (MemoryLimit limit :
         {cgroupLimit(),
          processLimit(RLIMIT_AS, "VmSize:", "the address-space limit (ulimit -v)", threads),
          processLimit(RLIMIT_DATA, "VmData:", "the data-size limit (ulimit -d)", threads)}) {
        if (limit.available < tightest.available) {
            tightest = std::move(limit);
        }
    }
    return tightest;
}

std::uint64_t defaultMemoryBudget(int threads) {
    const MemoryLimit tightest = tightestMemoryLimit(threads);
    if (tightest.available / 2 < leastBudget) {
        throw NotEnoughMemory(tightest);
    }
    return tightest.available / 2;
}

NotEnoughMemory::NotEnoughMemory(const MemoryLimit& tightest)
    : std::runtime_error("not enough memory: " + tightest.name) {}

// Which limit is the tightest hardly depends on the threads the run has.
NotEnoughMemory::NotEnoughMemory() : NotEnoughMemory(tightestMemoryLimit(1)) {}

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

void limitOwnAddressSpace() {
    mallopt(M_ARENA_MAX, arenas);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' redzones and shadow frames make frames several times larger.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, threadStack);
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
#endif
}

std::string defaultTempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}
