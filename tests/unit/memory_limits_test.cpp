// The memory limits of control groups, read from fixture trees laid out as the kernel shows them,
// and the address-space limit as this process runs under it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "readset/MemoryBudget.hpp"

namespace {

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// A directory tree for one test, removed again at the end.
class FixtureTree {
public:
    FixtureTree() {
        char pattern[] = "/tmp/cc-cgroup-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~FixtureTree() { std::system(("rm -rf '" + root_ + "'").c_str()); }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    // Writes the file under the tree, making the directories on its way.
    void write(const std::string& path, const std::string& text) const {
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            mkdir((root_ + path.substr(0, slash)).c_str(), 0755);
        }
        std::ofstream(root_ + path) << text;
    }
    CgroupFiles files() const { return CgroupFiles{root_ + "/proc/self/cgroup", root_ + "/cg"}; }
    std::string path(const std::string& inside) const { return root_ + inside; }

private:
    std::string root_;
};

std::string number(std::uint64_t n) {
    return std::to_string(n) + "\n";
}

struct Expected {
    std::uint64_t available;
    std::string limitFile; // under the tree; empty when nothing limits
    std::uint64_t limit;
};

void expectLimit(const FixtureTree& tree, const Expected& expected, const char* name) {
    const MemoryLimit limit = cgroupLimit(tree.files());
    EXPECT_EQ(limit.available, expected.available) << name;
    if (expected.limitFile.empty()) {
        EXPECT_EQ(limit.name, "") << name;
    } else {
        EXPECT_EQ(limit.name, "the cgroup memory limit of " + std::to_string(expected.limit / MiB) +
                                  " MiB ('" + tree.path(expected.limitFile) + "')")
            << name;
    }
}

TEST(CgroupLimit, TheTightestLevelOfVersionTwoCounts) {
    FixtureTree tree;
    tree.write("/proc/self/cgroup", "0::/jobs/job7/step\n");
    tree.write("/cg/memory.max", "max\n");
    tree.write("/cg/jobs/memory.max", number(8192 * MiB));
    tree.write("/cg/jobs/memory.current", number(1024 * MiB));
    // The job's own limit leaves less than its step's, which has none.
    tree.write("/cg/jobs/job7/memory.max", number(2048 * MiB));
    tree.write("/cg/jobs/job7/memory.current", number(1536 * MiB));
    tree.write("/cg/jobs/job7/step/memory.max", "max\n");
    tree.write("/cg/jobs/job7/step/memory.current", number(1536 * MiB));
    expectLimit(tree, {512 * MiB, "/cg/jobs/job7/memory.max", 2048 * MiB}, "v2");
}

TEST(CgroupLimit, VersionOneIsReadAsVersionTwoIs) {
    FixtureTree tree;
    // A hybrid host: v2 holds no memory controller, v1's memory hierarchy holds the limits.
    tree.write("/proc/self/cgroup",
               "12:cpu,cpuacct:/jobs/job7\n4:memory:/jobs/job7/step\n0::/jobs/job7\n");
    tree.write("/cg/unified/jobs/job7/cgroup.procs", "1\n");
    // v1 writes a page-rounded largest number where there is no limit.
    tree.write("/cg/memory/memory.limit_in_bytes", "9223372036854771712\n");
    tree.write("/cg/memory/memory.usage_in_bytes", number(4096 * MiB));
    tree.write("/cg/memory/jobs/memory.limit_in_bytes", number(1024 * MiB));
    tree.write("/cg/memory/jobs/memory.usage_in_bytes", number(1000 * MiB));
    tree.write("/cg/memory/jobs/job7/step/memory.limit_in_bytes", number(4096 * MiB));
    tree.write("/cg/memory/jobs/job7/step/memory.usage_in_bytes", number(100 * MiB));
    expectLimit(tree, {24 * MiB, "/cg/memory/jobs/memory.limit_in_bytes", 1024 * MiB},
                "parent level");
}

TEST(CgroupLimit, MissingOrUnreadableFilesLimitNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"no membership file", {}, {unlimited, "", 0}},
        {"no limits anywhere", {{"/proc/self/cgroup", "0::/a/b\n"}}, {unlimited, "", 0}},
        {"a limit that is not a number",
         {{"/proc/self/cgroup", "0::/a\n"}, {"/cg/a/memory.max", "lots\n"}},
         {unlimited, "", 0}},
        {"a memory hierarchy not mounted",
         {{"/proc/self/cgroup", "4:memory:/a\n"}, {"/cg/a/memory.limit_in_bytes", "1024\n"}},
         {unlimited, "", 0}},
        // Usage beyond the limit (the kernel lets it overshoot a little) leaves nothing.
        {"usage at the limit",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/cg/a/memory.max", number(64 * MiB)},
          {"/cg/a/memory.current", number(65 * MiB)}},
         {0, "/cg/a/memory.max", 64 * MiB}},
        {"a limit without its usage",
         {{"/proc/self/cgroup", "0::/\n"}, {"/cg/memory.max", number(64 * MiB)}},
         {0, "/cg/memory.max", 64 * MiB}},
        {"v1 in a mount of several controllers",
         {{"/proc/self/cgroup", "3:memory,hugetlb:/a\n"},
          {"/cg/memory,hugetlb/a/memory.limit_in_bytes", number(64 * MiB)},
          {"/cg/memory,hugetlb/a/memory.usage_in_bytes", number(32 * MiB)}},
         {32 * MiB, "/cg/memory,hugetlb/a/memory.limit_in_bytes", 64 * MiB}},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        tree.write("/cg/cgroup.procs", "1\n");
        for (const auto& [path, text] : c.files) {
            tree.write(path, text);
        }
        expectLimit(tree, c.expected, c.name);
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSpaceIsMeasurable = false;
#else
constexpr bool addressSpaceIsMeasurable = true;
#endif

// An address-space limit on this process for the length of a test: what it maps now and
// `headroom` beside.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::uint64_t headroom) {
        getrlimit(RLIMIT_AS, &before_);
        std::ifstream status("/proc/self/status");
        std::string word;
        std::uint64_t kilobytes = 0;
        while (status >> word && word != "VmSize:") {
        }
        status >> kilobytes;
        rlimit limit = before_;
        limit.rlim_cur = kilobytes * 1024 + headroom;
        setrlimit(RLIMIT_AS, &limit);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &before_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit before_{};
};

// What an address-space limit leaves is measured against what the process maps now; the costs
// still to come are taken from it, and from the data-size limit, but not from the memory the
// machine or the group shares.
TEST(AddressSpaceLimit, WhatItLeavesIsMeasuredAndTheOwnCostsComeOffIt) {
    if (!addressSpaceIsMeasurable) {
        GTEST_SKIP() << "a sanitizer's address space says nothing about the tool's";
    }
    const AddressSpaceLimit limit(1024 * MiB);
    const MemoryLimits limits = measureMemoryLimits();
    EXPECT_NEAR(double(limits.addressSpace.available), double(1024 * MiB), 8.0 * MiB);
    EXPECT_EQ(limits.addressSpace.name.rfind("the address-space limit (ulimit -v) of ", 0), 0u)
        << limits.addressSpace.name;
    if (limits.shared.available < 2048 * MiB) {
        GTEST_SKIP() << "another limit is tighter here: " << limits.shared.name;
    }
    const MemoryLimit tightest = tightestMemoryLimit(limits, 100 * MiB);
    EXPECT_EQ(tightest.name, limits.addressSpace.name);
    EXPECT_EQ(tightest.available, limits.addressSpace.available - 100 * MiB);
    EXPECT_EQ(tightestMemoryLimit(limits, 2048 * MiB).available, 0u);
}

} // namespace
