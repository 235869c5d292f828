// Loads that find memory short exactly where a test says: the held reads grow with realloc,
// which this program replaces by one that refuses what the test's shortage refuses, on the
// loading thread only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driver/ProcessSetup.hpp"
#include "driver/RunPlan.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/HeldReadsCeiling.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/ReadSetLoader.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define REALLOC_IS_THE_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REALLOC_IS_THE_SANITIZERS 1
#endif
#endif

namespace {

// Memory as one load sees it while another load of the process holds a share: blocks of the
// held reads' size (64 KiB or more; the C library's own small ones always fit) beyond
// `largestGrowth` never fit, and once the first has been refused, none fits while the other
// load holds its share.
struct Shortage {
    static constexpr std::size_t heldBlock = std::size_t(64) << 10;
    std::size_t largestGrowth;
    std::atomic<bool> otherHolds{true};
    std::atomic<bool> firstRefused{false};
    std::atomic<bool> retryRefused{false};

    bool refuses(std::size_t bytes) {
        if (bytes < heldBlock) {
            return false;
        }
        if (bytes > largestGrowth) {
            firstRefused = true;
            return true;
        }
        if (firstRefused && otherHolds) {
            retryRefused = true;
            return true;
        }
        return false;
    }
};

thread_local Shortage* shortage = nullptr;

} // namespace

#ifndef REALLOC_IS_THE_SANITIZERS
extern "C" void* __libc_realloc(void* block, std::size_t bytes);

extern "C" void* realloc(void* block, std::size_t bytes) {
    if (shortage != nullptr && shortage->refuses(bytes)) {
        return nullptr;
    }
    return __libc_realloc(block, bytes);
}
#endif

namespace {

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/cc-shortage-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot create a directory for runs");
        }
        path = pattern;
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// The load's held reads cannot grow, and even after it has written them as a run the read it
// was adding cannot be held while the other load of the process holds its share. It waits for
// the other load: where that one gives its share back, the load goes on and every read comes
// out; where it ends without, nothing can be given back, and the shortage is the load's failure.
TEST(MemoryShortage, ALoadThatCannotHoldAReadWaitsForTheOtherLoadToGiveBack) {
#ifdef REALLOC_IS_THE_SANITIZERS
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    TempDir dir;
    std::mt19937 random(11);
    std::string fasta;
    std::vector<std::string> expected;
    for (int i = 0; i < 20000; ++i) {
        std::string read(30 + random() % 20, 'A');
        for (char& base : read) {
            base = "ACGT"[random() % 4];
        }
        fasta += ">r\n" + read + "\n";
        expected.push_back(canonical::canonicalRead(read));
    }
    std::sort(expected.begin(), expected.end());
    const std::string path = dir.path + "/reads.fa";
    std::ofstream(path, std::ios::binary) << fasta;

    for (const bool otherGivesBack : {true, false}) {
        HeldReadsCeiling ceiling;
        Shortage memory{std::size_t(256) << 10};
        std::atomic<bool> loadEnded{false};
        auto otherShare = std::make_unique<HeldReadsCeiling::Share>(ceiling);
        std::thread otherLoad([&] {
            while (!memory.retryRefused && !loadEnded) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (otherGivesBack) {
                memory.otherHolds = false;
                ceiling.gaveBack();
                while (!loadEnded) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            otherShare.reset();
        });
        LoadSettings settings = planFile(UINT64_MAX, RecordFields(), 1, openFileLimit());
        settings.tempDir = dir.path;
        ProgressSink progress(true);
        std::vector<std::string> reads;
        bool outOfMemory = false;
        shortage = &memory;
        try {
            LoadedReadSet readSet = loadReadSet(
                path, settings, LoadControl{progress, StopSignal::never(), false, &ceiling});
            shortage = nullptr;
            const std::unique_ptr<SortedReadStream> sorted = openSortedReads(readSet, settings);
            std::string_view read;
            while (sorted->next(read)) {
                reads.emplace_back(read);
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        shortage = nullptr;
        loadEnded = true;
        otherLoad.join();
        EXPECT_TRUE(memory.retryRefused) << otherGivesBack;
        EXPECT_EQ(outOfMemory, !otherGivesBack);
        EXPECT_EQ(reads.size(), otherGivesBack ? expected.size() : 0u) << otherGivesBack;
        EXPECT_TRUE(!otherGivesBack || reads == expected);
    }
}

} // namespace
