// The threads the tool works with: the --threads option, the default that follows the CPUs the
// process may run on, answers that do not depend on either, and a load that is stopped while
// it waits for input.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "ToolRunner.hpp"

namespace {

TEST(Threads, AThreadCountBelowOneOrNotANumberIsACommandLineError) {
    const auto invalid = [](const std::string& value) {
        return "the argument ('" + value +
               "') for option '--threads' is invalid: a whole number "
               "of threads, 1 or more, e.g. 4";
    };
    struct Case {
        std::vector<std::string> threads; // the words that give the option
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-t", "0"}, invalid("0")},
        {{"--threads", "00"}, invalid("00")},
        {{"--threads=-2"}, invalid("-2")},
        {{"-t", "+2"}, invalid("+2")},
        {{"-t", "1.5"}, invalid("1.5")},
        {{"-t", "two"}, invalid("two")},
        {{"-t", "4 "}, invalid("4 ")},
        {{"-t", "99999999999"}, invalid("99999999999")},
        {{"-t", ""},
         "the argument for option '--threads' is invalid: a whole number of threads, 1 or more, "
         "e.g. 4"},
        {{"-t"}, "the required argument for option '--threads' is missing"},
        {{"-t", "2", "--threads", "2"}, "option '--threads' cannot be specified more than once"},
    };
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", ">r\nACGT\n");
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-1", reads, "-2", reads};
        args.insert(args.end(), c.threads.begin(), c.threads.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, "Exception : [" + c.message + "]. Exiting.\n") << c.threads.back();
    }
}

// Every path that threads take part in, in memory and through runs merged in passes, from text
// and from BAM: the answer, the report and the listing are those of a single thread.
TEST(Threads, TheAnswerAndReportDoNotDependOnTheThreadCount) {
    ScratchDir dir;
    std::vector<std::string> first;
    for (std::size_t i = 0; i < 4000; ++i) {
        first.push_back(randomBases(60 + i % 90, i));
    }
    std::vector<std::string> second = first;
    second[17] = randomBases(80, 99999); // one read lost, one gained
    second.push_back(first[5]);          // and one count that differs
    const std::string a = dir.write("a.fq", fastq(first));
    const std::string b = dir.write("b.fq", fastq(second));
    shell("samtools import -0 '" + b + "' -o '" + dir.path("b.bam") + "' 2>/dev/null");
    const std::vector<std::vector<std::string>> runs = {
        {"-1", a, "-2", a},
        {"-1", a, "-2", b, "-d", "-"},
        {"-1", a, "-2", b, "-d", "-", "-m", "64K", "-T", dir.path("")},
        {"-1", a, "-2", dir.path("b.bam"), "-d", "-", "-m", "64K", "-T", dir.path("")},
    };
    for (const auto& args : runs) {
        std::vector<std::string> single = args;
        single.insert(single.end(), {"--threads", "1"});
        const ToolRun expected = runTool(single);
        ASSERT_NE(expected.status, -1) << expected.err;
        for (const std::string threads : {"2", "3", "16"}) {
            std::vector<std::string> several = args;
            several.insert(several.end(), {"-t", threads});
            const ToolRun run = runTool(several);
            EXPECT_EQ(run.status, expected.status) << threads << " threads\n" << run.err;
            EXPECT_EQ(run.err, expected.err) << threads << " threads";
            EXPECT_EQ(run.out, expected.out) << threads << " threads";
        }
    }
}

// Groups of reads that share their first sixteen bases (the part of a read that the first sort
// orders by), each longer than the stretch of held reads whose ties one task orders: a group cut
// between two tasks is left out of order (the agreeing files then differ), and a task that looks
// for where a group ends while another orders it races with it in the thread checks.
TEST(Threads, GroupsOfReadsSharingTheirLeadAcrossSeveralTasksAreOrderedWhole) {
    ScratchDir dir;
    std::vector<std::string> first;
    for (std::size_t group = 0; group < 6; ++group) {
        // An A at each end keeps every read its own canonical form.
        const std::string lead = "A" + randomBases(15, 1000 + group);
        for (std::size_t i = 0; i < 5000; ++i) {
            first.push_back(lead + randomBases(30, group * 5000 + i) + "A");
        }
    }
    const std::vector<std::string> second(first.rbegin(), first.rend());
    std::vector<std::string> differing = second;
    differing[12345][20] = differing[12345][20] == 'C' ? 'G' : 'C';
    const std::string a = dir.write("a.fq", fastq(first));
    const std::string b = dir.write("b.fq", fastq(second));
    const std::string c = dir.write("c.fq", fastq(differing));
    // All held in memory, so that each file's reads are sorted at once.
    const std::vector<std::string> held = {"-m", "64M"};
    std::vector<std::string> single = {"-1", a, "-2", c, "-d", "-", "-t", "1"};
    single.insert(single.end(), held.begin(), held.end());
    const ToolRun expected = runTool(single);
    ASSERT_EQ(expected.status, 1) << expected.err;
    for (const std::string threads : {"1", "4"}) {
        std::vector<std::string> agreeing = {"-1", a, "-2", b, "-t", threads};
        agreeing.insert(agreeing.end(), held.begin(), held.end());
        const ToolRun same = runTool(agreeing);
        EXPECT_EQ(same.status, 0) << threads << " threads\n" << same.err;
        std::vector<std::string> listed = {"-1", a, "-2", c, "-d", "-", "-t", threads};
        listed.insert(listed.end(), held.begin(), held.end());
        const ToolRun run = runTool(listed);
        EXPECT_EQ(run.status, 1) << threads << " threads\n" << run.err;
        EXPECT_EQ(run.out, expected.out) << threads << " threads";
    }
}

// Reads enough that the agreeing reads held in memory are compared in many tasks, and a first
// difference far from the start: every thread count, in memory and with runs on disk, gives the
// report and listing of one thread with runs.
TEST(Threads, AFirstDifferenceFarIntoManyReadsIsFoundAtItsPositionByAnyThreadCount) {
    ScratchDir dir;
    std::vector<std::string> first;
    for (std::size_t i = 0; i < 40000; ++i) {
        first.push_back(randomBases(40 + i % 20, i));
    }
    std::vector<std::string> second = first;
    second[31] = randomBases(50, 123456);
    const std::string a = dir.write("a.fq", fastq(first));
    const std::string b = dir.write("b.fq", fastq(second));
    const std::vector<std::string> runs = {"-m", "256K", "-T", dir.path("")};
    for (const bool listed : {false, true}) {
        std::vector<std::string> base = {"-1", a, "-2", b};
        if (listed) {
            base.insert(base.end(), {"-d", "-"});
        }
        std::vector<std::string> single = base;
        single.insert(single.end(), runs.begin(), runs.end());
        single.insert(single.end(), {"-t", "1"});
        const ToolRun expected = runTool(single);
        ASSERT_EQ(expected.status, 1) << expected.err;
        const std::string::size_type at = expected.err.find("first differed at read ");
        ASSERT_NE(at, std::string::npos) << expected.err;
        EXPECT_GT(std::stoul(expected.err.substr(at + 23)), 10000u) << expected.err;
        for (const std::string threads : {"1", "2", "3", "16"}) {
            for (const bool inMemory : {true, false}) {
                std::vector<std::string> args = base;
                if (!inMemory) {
                    args.insert(args.end(), runs.begin(), runs.end());
                }
                args.insert(args.end(), {"-t", threads});
                const ToolRun run = runTool(args);
                const std::string how = threads + " threads" + (inMemory ? ", in memory" : "");
                EXPECT_EQ(run.status, expected.status) << how << "\n" << run.err;
                EXPECT_EQ(run.err, expected.err) << how;
                EXPECT_EQ(run.out, expected.out) << how;
            }
        }
    }
}

std::size_t threadsOf(pid_t pid) {
    std::size_t count = 0;
    if (DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

#ifdef TOOL_UNDER_THREAD_SANITIZER
// The sanitizer's own background thread, in the tool built for the thread checks.
constexpr std::size_t sanitizerThreads = 1;
#else
constexpr std::size_t sanitizerThreads = 0;
#endif

// While both inputs wait for their first bytes, the tool runs its main thread, the task
// scheduler's other workers, the second load's thread and the relay of each pipe: three more
// than the threads it works with.
TEST(Threads, TheDefaultFollowsTheCpusTheProcessMayRunOnAndTheOptionLowersIt) {
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &own)) {
            cpus.push_back(cpu);
        }
    }
    if (cpus.size() < 2) {
        GTEST_SKIP() << "needs two CPUs";
    }
    struct Case {
        std::vector<int> cpus;
        std::vector<std::string> option;
        std::size_t threads;
    };
    const std::vector<Case> cases = {
        {{cpus[0]}, {}, 1},
        {cpus, {}, 2},
        {cpus, {"-t", "1"}, 1},
        {{}, {"--threads=1"}, 1},
        // More than the CPUs there are would only take turns on them.
        {{cpus[0]}, {"-t", "3"}, 1},
    };
    ScratchDir dir;
    const SilentPipe first(dir, "first");
    const SilentPipe second(dir, "second");
    for (const auto& c : cases) {
        ToolSettings settings;
        settings.cpus = c.cpus;
        std::vector<std::string> args = {"-1", first.path(), "-2", second.path()};
        args.insert(args.end(), c.option.begin(), c.option.end());
        StartedTool tool(args, settings);
        // The threads start one after another; the count settles once all have.
        std::size_t seen = 0;
        const std::size_t expected = c.threads + 3 + sanitizerThreads;
        for (int wait = 0; wait < 600 && seen != expected; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            seen = threadsOf(tool.pid());
        }
        EXPECT_EQ(seen, expected) << c.cpus.size() << " CPUs, option " << c.option.size();
        tool.finish(SIGTERM);
    }
}

// The first file's failure is the answer; the second load is stopped wherever it waits once its
// format is known (htslib reads the first kilobytes itself, and waits for them), and the tool
// returns (the suite would hang here otherwise).
TEST(Threads, AFailedFirstFileStopsASecondLoadThatWaitsForInput) {
    ScratchDir dir;
    const std::string bad = dir.write("bad.fq", "x");
    const std::string report = "Exception : [Unsupported format of '" + bad + "']\n" + usageLines();
    std::vector<std::string> reads;
    // Some 30 KB: more than htslib looks at, less than a pipe holds.
    for (std::size_t i = 0; i < 140; ++i) {
        reads.push_back(randomBases(100, i));
    }
    const std::string records = fastq(reads);
    const SilentPipe silent(dir, "silent");
    const SilentPipe stalled(dir, "stalled");
    stalled.write(records + "@cut\nACG");
    // Cut short in the middle of the compressed stream.
    const SilentPipe stalledGzip(dir, "stalled.gz");
    dir.write("part.fq", records + records);
    shell("gzip -c -1 '" + dir.path("part.fq") + "' | head -c 30000 > '" + dir.path("part.gz") +
          "'");
    stalledGzip.write(readFile(dir.path("part.gz")));
    for (const SilentPipe* pipe : {&silent, &stalled, &stalledGzip}) {
        const ToolRun run = runTool({"-1", bad, "-2", pipe->path()});
        EXPECT_EQ(run.status, 1) << pipe->path();
        EXPECT_EQ(run.err, report) << pipe->path();
        // The same for a second input that is being digested.
        const ToolRun digest = runTool({"--digest", "-1", bad, "-2", pipe->path()});
        EXPECT_EQ(digest.status, 1) << pipe->path();
        EXPECT_EQ(digest.err, report) << pipe->path();
    }
}

} // namespace
