// The first failure ends the run at once, whatever the other input is doing: waiting for a FIFO's
// first writer, or for more of a stream that has fallen silent, of any format and compression,
// read by the tool's own readers or by htslib. The report is the failure's alone, with status 1.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "ToolRunner.hpp"

namespace {

// No run here takes more than a fraction of a second when it ends at once; one that waits on its
// silent input never ends.
constexpr int mostSeconds = 30;

struct Silence {
    const char* name;
    std::string file; // its bytes come before the silence; none: a FIFO no writer opens
};

struct Failure {
    const char* name;
    std::string file;
};

// Where the silent input and the failing file stand on the command line.
struct Layout {
    const char* name;
    std::vector<std::string> (*args)(const std::string& silent, const std::string& failing,
                                     const std::string& good);
};

const std::vector<Layout> layouts = {
    {"second fails",
     [](const std::string& silent, const std::string& failing,
        const std::string&) -> std::vector<std::string> {
         return {"-1", silent, "-2", failing};
     }},
    {"first fails",
     [](const std::string& silent, const std::string& failing,
        const std::string&) -> std::vector<std::string> {
         return {"-1", failing, "-2", silent};
     }},
    {"second fails, silent after a file",
     [](const std::string& silent, const std::string& failing,
        const std::string& good) -> std::vector<std::string> {
         return {"-1", good, silent, "-2", failing};
     }},
    {"first fails, silent after a file",
     [](const std::string& silent, const std::string& failing,
        const std::string& good) -> std::vector<std::string> {
         return {"-1", failing, "-2", good, silent};
     }},
};

std::string firstHalf(const std::string& bytes) {
    return bytes.substr(0, bytes.size() / 2);
}

TEST(EarlyFailure, TheFirstFailureEndsTheRunWhateverTheOtherInputWaitsFor) {
    ScratchDir dir;
    std::vector<std::string> reads;
    for (std::size_t i = 0; i < 400; ++i) {
        reads.push_back(randomBases(100, i));
    }
    const std::string good = dir.write("good.fq", fastq(reads));
    shell("cd '" + dir.path("") +
          "' && gzip -c good.fq > good.fq.gz && samtools import -O sam -0 good.fq -o good.sam && "
          "samtools import -0 good.fq -o good.bam && samtools import -O cram -0 good.fq -o "
          "good.cram");
    // Each cut well inside its file and within what a pipe holds, so that the reader waits for
    // more in the middle of a record, a compressed stream, a BGZF block or a container.
    const std::vector<Silence> silences = {
        {"a FIFO no writer opens", ""},
        {"FASTQ", firstHalf(readFile(good)).substr(0, 30000)},
        {"gzip FASTQ", firstHalf(readFile(dir.path("good.fq.gz")))},
        {"SAM", firstHalf(readFile(dir.path("good.sam"))).substr(0, 30000)},
        {"BAM", firstHalf(readFile(dir.path("good.bam")))},
        {"CRAM", firstHalf(readFile(dir.path("good.cram")))},
    };
    for (const Silence& silence : silences) {
        ASSERT_LT(silence.file.size(), 60000U) << silence.name;
    }
    // One file fails as it is opened, the other once its reads are loaded.
    const std::vector<Failure> failures = {
        {"no format", dir.write("no-format", "x\n")},
        {"malformed", dir.write("malformed.fq", fastq({"ACGT", "GGCA"}) + "@r\nACGT\n+\nII\n")},
    };
    for (const Failure& failure : failures) {
        // The report as it is beside an input that is read whole.
        const std::string report = failureReport(runTool({"-1", good, "-2", failure.file}).err);
        ASSERT_NE(report, "") << failure.name;
        for (const Silence& silence : silences) {
            for (const Layout& layout : layouts) {
                SCOPED_TRACE(std::string(failure.name) + ", " + silence.name + ", " + layout.name);
                std::unique_ptr<SilentPipe> pipe;
                std::string silent = dir.path("unopened");
                if (silence.file.empty()) {
                    shell("rm -f '" + silent + "' && mkfifo '" + silent + "'");
                } else {
                    pipe = std::make_unique<SilentPipe>(dir, "silent");
                    pipe->write(silence.file);
                    silent = pipe->path();
                }
                StartedTool tool(layout.args(silent, failure.file, good), ToolSettings());
                const bool ended = endsWithin(tool, mostSeconds);
                const ToolRun run = tool.finish(ended ? 0 : SIGKILL);
                EXPECT_TRUE(ended);
                EXPECT_EQ(run.status, 1) << run.err;
                EXPECT_EQ(failureReport(run.err), report);
                pipe.reset();
                shell("rm -f '" + dir.path("silent") + "'");
            }
        }
    }
}

// While one input waits for the other to open, it reads its first records ahead: they are all
// loaded, qualities, names and the form of each batch with them, whichever input waits. The
// writer comes late so that the records are taken ahead; the answer may not depend on it.
TEST(EarlyFailure, RecordsTakenAheadWhileTheOtherInputOpensAreAllLoaded) {
    ScratchDir dir;
    std::vector<std::string> reads;
    for (std::size_t i = 0; i < 30000; ++i) {
        reads.push_back(randomBases(50 + i % 100, i));
    }
    const std::string a = dir.write("a.fq", fastq(reads));
    reads[25000] = randomBases(90, 999999);
    const std::string b = dir.write("b.fq", fastq(reads));
    const std::vector<std::string> fields = {"-q", "-n", "-d", "-"};
    const ToolRun expected = runTool(joined({"-1", a, "-2", b}, fields));
    ASSERT_EQ(expected.status, 1) << expected.err;
    for (const bool firstWaits : {false, true}) {
        for (const char* threads : {"1", "4"}) {
            const std::string fifo = dir.path("late");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            std::thread writer([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                shell("cat '" + (firstWaits ? a : b) + "' > '" + fifo + "'");
            });
            const std::vector<std::string> inputs =
                firstWaits ? std::vector<std::string>{"-1", fifo, "-2", b}
                           : std::vector<std::string>{"-1", a, "-2", fifo};
            const ToolRun run = runTool(joined(joined(inputs, fields), {"-t", threads}));
            writer.join();
            EXPECT_EQ(run.status, 1) << firstWaits << ", " << threads << ": " << run.err;
            EXPECT_EQ(run.out, expected.out) << firstWaits << ", " << threads;
            EXPECT_EQ(failureReport(run.err), failureReport(expected.err));
            shell("rm -f '" + fifo + "'");
        }
    }
}

} // namespace
