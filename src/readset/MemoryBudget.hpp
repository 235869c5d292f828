// How much memory the read sets may take, and where their sorted runs go.
#ifndef MEMORY_BUDGET_HPP
#define MEMORY_BUDGET_HPP

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

// Where the kernel shows the process's control groups: the list of those it belongs to, and
// the directory under which their file systems are mounted.
struct CgroupFiles {
    std::string membership = "/proc/self/cgroup";
    std::string root = "/sys/fs/cgroup";
};

// A limit on the memory of the process, and what it leaves now.
struct MemoryLimit {
    std::uint64_t available;
    std::string name; // e.g. "the address-space limit (ulimit -v) of 1024 MiB"
};

// What the tightest memory limit among the process's control groups leaves beside their use:
// cgroup v2's memory.max against memory.current, v1's memory.limit_in_bytes against
// memory.usage_in_bytes, at every level from the process's own groups up to the root.
MemoryLimit cgroupLimit(const CgroupFiles& files = CgroupFiles());

// The limits on the process's memory as they stand: the kernel's MemAvailable and the control
// groups' limits, which the whole machine or group shares, and what RLIMIT_AS and RLIMIT_DATA
// leave beside what the process already maps, of which the process's own threads and arenas
// still to come take their part.
struct MemoryLimits {
    MemoryLimit shared;
    MemoryLimit addressSpace;
    MemoryLimit dataSize;
};

MemoryLimits measureMemoryLimits();

// The tightest of the limits, where the process will still map `ownBytes` beside what it maps
// now.
MemoryLimit tightestMemoryLimit(const MemoryLimits& limits, std::uint64_t ownBytes);

// The process cannot have the memory it needs. The message begins "not enough memory: " and
// names the tightest limit: the one given, or else the one found now.
class NotEnoughMemory : public std::runtime_error {
public:
    NotEnoughMemory();
    explicit NotEnoughMemory(const MemoryLimit& tightest);
};

// Whether the failure is memory that ran out: an allocation, or a thread whose stack could not
// be mapped.
bool isOutOfMemory(const std::exception& error);

// $TMPDIR when it is set and not empty, else /tmp.
std::string defaultTempDir();

#endif
