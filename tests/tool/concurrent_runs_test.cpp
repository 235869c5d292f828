// Many runs at once, sharing one temp dir, each with sorted runs on disk: every run gives its own
// answer, whatever the others write there beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

#include "ToolRunner.hpp"

namespace {

bool isEmptyDir(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    std::size_t names = 0;
    while (readdir(dir) != nullptr) {
        ++names;
    }
    closedir(dir);
    return names == 2; // "." and ".."
}

std::string canonical(const std::string& read) {
    std::string flipped(read.rbegin(), read.rend());
    for (char& c : flipped) {
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    }
    return std::min(read, flipped);
}

TEST(ConcurrentRuns, FiftyRunsSharingATempDirEachGiveTheirOwnAnswer) {
    ScratchDir dir;
    const std::string temp = dir.path("temp");
    mkdir(temp.c_str(), 0700);
    constexpr std::size_t runs = 50;
    // 3000 reads of 60 bases take some 240 KiB held, far beyond a share of 32 KiB: each run
    // writes sorted runs.
    constexpr std::size_t readsPerFile = 3000;
    struct Run {
        std::string first;
        std::string second;
        std::string listing;
        std::vector<std::string> lost; // canonical reads that the second file lacks
        std::unique_ptr<StartedTool> tool;
    };
    std::vector<Run> started(runs);
    for (std::size_t r = 0; r < runs; ++r) {
        Run& run = started[r];
        std::vector<std::string> reads;
        for (std::size_t i = 0; i < readsPerFile; ++i) {
            reads.push_back(randomBases(60, r * readsPerFile + i + 1));
        }
        // Every fifth run agrees; the others lose one to four reads of their own.
        std::vector<std::string> kept;
        for (std::size_t i = reads.size(); i-- > 0;) {
            if (i % runs == r && i / runs < r % 5) {
                run.lost.push_back(canonical(reads[i]));
            } else {
                kept.push_back(reads[i]);
            }
        }
        std::sort(run.lost.begin(), run.lost.end());
        const std::string name = "run" + std::to_string(r);
        run.first = dir.write(name + "_1.fa", fasta(reads));
        run.second = dir.write(name + "_2.fq", fastq(kept));
        run.listing = dir.path(name + ".tsv");
    }
    for (Run& run : started) {
        run.tool = std::make_unique<StartedTool>(
            std::vector<std::string>{"-1", run.first, "-2", run.second, "-m", "64K", "-T", temp,
                                     "-d", run.listing},
            ToolSettings());
    }
    const std::string progress = "\r\rprocessed 1 readssorting the reads\n";
    for (std::size_t r = 0; r < runs; ++r) {
        Run& run = started[r];
        const ToolRun result = run.tool->finish();
        std::string listing = "read\tfile1\tfile2\n";
        for (const std::string& read : run.lost) {
            listing += read + "\t1\t0\n";
        }
        const std::size_t lost = run.lost.size();
        const std::string report =
            lost == 0 ? ""
                      : "files have a different number of reads\nfile 1 has " +
                            std::to_string(readsPerFile) + " reads\nfile 2 has " +
                            std::to_string(readsPerFile - lost) + " reads\nfile 1 has " +
                            std::to_string(lost) +
                            " reads that file 2 lacks\nfile 2 has 0 reads that file 1 lacks\n";
        EXPECT_EQ(result.status, lost == 0 ? 0 : 1) << "run " << r << ": " << result.err;
        EXPECT_EQ(result.err, progress + progress + report) << "run " << r;
        EXPECT_EQ(readFile(run.listing), listing) << "run " << r;
    }
    EXPECT_TRUE(isEmptyDir(temp));
}

} // namespace
