// The memory budget and the sorted runs it sends to the temp dir: the options, every way the
// temp dir can fail, nothing left behind however the tool ends, and the default budget.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ToolRunner.hpp"

namespace {

const std::string sorting = "sorting the reads\n";
const std::string oneRead = "\r\rprocessed 1 reads";

std::string failure(const std::string& message) {
    return "Exception : [" + message + "]\n" + usageLines();
}

std::string writeFailure(const std::string& dir, const std::string& reason) {
    return failure("Can't write sorted reads to '" + dir + "': " + reason);
}

std::string randomReads(std::size_t count, std::size_t length, std::uint64_t seed) {
    std::string text;
    text.reserve(count * (length + 4));
    for (std::size_t i = 0; i < count; ++i) {
        text += ">r\n" + randomBases(length, seed * count + i + 1) + "\n";
    }
    return text;
}

std::string makeDir(const ScratchDir& scratch, const std::string& name) {
    const std::string dir = scratch.path(name);
    mkdir(dir.c_str(), 0700);
    return dir;
}

// A tmpfs mounted for one test, unmounted again when the object goes away.
class SmallMount {
public:
    SmallMount(const std::string& dir, const std::string& options) : dir_(dir) {
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallMount() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

// What every invalid size is told, so that the user sees the accepted forms.
const std::string memorySizeForms =
    "a size is a number and its unit: B, or K, M, G or T, alone or followed by B or iB (all "
    "powers of 1024), e.g. 512M, 1.5G, 4GiB";

TEST(MemoryBudget, SizesWithoutAUnitOrNotPositiveAreCommandLineErrorsThatShowTheForms) {
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", ">r\nACGT\n");
    struct Case {
        std::vector<std::string> memory; // the words that give the option
        std::string message;
    };
    const auto invalid = [](const std::string& value) {
        return "the argument ('" + value +
               "') for option '--memory' is invalid: " + memorySizeForms;
    };
    const std::vector<Case> cases = {
        {{"-m", "0"}, invalid("0")},
        {{"-m", "0K"}, invalid("0K")},
        {{"--memory", "4Q"}, invalid("4Q")},
        {{"-m", "1"}, invalid("1")},
        {{"--memory", "40"}, invalid("40")},
        {{"-m", "1.5"}, invalid("1.5")},
        {{"-m", "1.G"}, invalid("1.G")},
        {{"-m", ".5G"}, invalid(".5G")},
        {{"-m", "0.1B"}, invalid("0.1B")},
        {{"-m", "4KiBB"}, invalid("4KiBB")},
        {{"-m", "4iB"}, invalid("4iB")},
        {{"-m", "4Ki"}, invalid("4Ki")},
        {{"-m", "1.5E"}, invalid("1.5E")},
        {{"--memory=-1"}, invalid("-1")},
        {{"-m", "+4"}, invalid("+4")},
        {{"-m", "0x10"}, invalid("0x10")},
        {{"-m", "4 G"}, invalid("4 G")},
        {{"-m", " 4G"}, invalid(" 4G")},
        {{"-m", "G"}, invalid("G")},
        {{"-m", "18446744073709551616"}, invalid("18446744073709551616")},
        {{"-m", "16777216T"}, invalid("16777216T")},
        {{"-m", "17179869184G"}, invalid("17179869184G")},
        // The option parser leaves an empty value out of its message.
        {{"-m", ""}, "the argument for option '--memory' is invalid: " + memorySizeForms},
        {{"--memory="},
         "the argument for option '--memory' should follow immediately after the "
         "equal sign"},
        {{"-m"}, "the required argument for option '--memory' is missing"},
        // A negative number is a size given wrong, not the option --input1.
        {{"-m", "-1"}, invalid("-1")},
        {{"--memory", "-2G"}, invalid("-2G")},
        {{"-m", "1G", "--memory", "2G"}, "option '--memory' cannot be specified more than once"},
        {{"-T"}, "the required argument for option '--temp-dir' is missing"},
        {{"-T", "a", "--temp-dir", "b"}, "option '--temp-dir' cannot be specified more than once"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-1", reads, "-2", reads};
        args.insert(args.end(), c.memory.begin(), c.memory.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, "Exception : [" + c.message + "]. Exiting.\n") << c.memory.back();
    }
}

TEST(MemoryBudget, EverySizeFromOneByteToTheLargestIsAcceptedInEachForm) {
    ScratchDir dir;
    const std::string a = dir.write("a.fa", ">r\nAACG\n>s\nGATTACA\n");
    const std::string b = dir.write("b.fa", ">s\nTGTAATC\n>r\nCGTT\n");
    const std::string temp = makeDir(dir, "temp");
    for (const char* size :
         {"1B", "2b", "1k", "1K", "3m", "4G", "4g", "1t", "16777215T", "18446744073709551615B",
          "00512M", "1.5G", "512MB", "4GiB", "4kib", "0.001K", "16777215.999T"}) {
        const ToolRun run = runTool({"-1", a, "-2", b, "-m", size, "-T", temp});
        EXPECT_EQ(run.status, 0) << size << ": " << run.err;
        EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting) << size;
    }
}

// Files that fit stay in memory, so a temp dir that cannot be used changes nothing for them; a
// run that must be written fails there, in either file.
TEST(MemoryBudget, TheTempDirIsTouchedOnlyWhenARunMustBeWritten) {
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", ">r\nAACG\n>s\nGATTACA\n");
    const std::string empty = dir.write("empty.fa", "");
    const std::string missing = dir.path("missing");
    const std::string agree = oneRead + sorting + oneRead + sorting;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"default budget", {"-1", reads, "-2", reads, "-T", missing}, {}, agree},
        {"a budget that holds both",
         {"-1", reads, "-2", reads, "-m", "1G", "-T", missing},
         {},
         agree},
        {"$TMPDIR unused", {"-1", reads, "-2", reads}, {"TMPDIR=" + missing}, agree},
        {"no reads to hold",
         {"-1", empty, "-2", empty, "-m", "1B", "-T", missing},
         {},
         sorting + sorting},
        {"the first file's run",
         {"-1", reads, "-2", reads, "-m", "1B", "-T", missing},
         {},
         oneRead + writeFailure(missing, "No such file or directory")},
        // The first file is loaded and sorted before the second's failure is its turn.
        {"the second file's run",
         {"-1", empty, "-2", reads, "-m", "1B", "-T", missing},
         {},
         sorting + oneRead + writeFailure(missing, "No such file or directory")},
        {"$TMPDIR by default",
         {"-1", reads, "-2", reads, "-m", "1B"},
         {"TMPDIR=" + missing},
         oneRead + writeFailure(missing, "No such file or directory")},
        {"a file, not a directory",
         {"-1", reads, "-2", reads, "-m", "1B", "-T", reads},
         {},
         oneRead + writeFailure(reads, "Not a directory")},
        {"--temp-dir over $TMPDIR",
         {"-1", reads, "-2", reads, "-m", "1B", "-T", dir.path("")},
         {"TMPDIR=" + missing},
         agree},
        {"an empty $TMPDIR is /tmp", {"-1", reads, "-2", reads, "-m", "1B"}, {"TMPDIR="}, agree},
    };
    for (const auto& c : cases) {
        ToolSettings settings;
        settings.environment = c.environment;
        const ToolRun run = runTool(c.args, settings);
        EXPECT_EQ(run.status, c.err == agree || c.err == sorting + sorting ? 0 : 1) << c.name;
        // Both inputs fail alike where they fail.
        EXPECT_TRUE(asExpectedOrCutShort(run.err, c.err)) << c.name << ": " << run.err;
    }
}

// A budget below the least a run can use is raised to it, with a line that says so before the
// progress: the reads then stay in memory, and the missing temp dir is never touched. A run of
// digests holds no reads, and says nothing of its budget, also where a digest file on either
// side makes it one. The suite lowers the floor for every run (ToolRunner.cpp); these runs have
// the tool's own, or one that the test-only variable gives.
TEST(MemoryBudget, ABudgetBelowTheLeastARunCanUseIsRaisedToItWithALine) {
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", ">r\nAACG\n>s\nGATTACA\n");
    const std::string digest = dir.write("r.digest", runTool({"-s", "-1", reads}).out);
    const std::string missing = dir.path("missing");
    const std::string agree = oneRead + sorting + oneRead + sorting;
    const auto raised = [](const std::string& from, const std::string& to) {
        return "memory budget " + from + " is below the least a run can use; using " + to + "\n";
    };
    struct Case {
        std::vector<std::string> options;
        std::string floor; // CANONICAL_COMPARE_LEAST_BUDGET; empty: the tool's own
        int status;
        std::string err;
        std::vector<std::string> inputs = {}; // none: the reads on both sides
    };
    const std::vector<Case> cases = {
        {{"-m", "1B"}, "", 0, raised("1B", "8M") + agree},
        {{"--memory=64K"}, "", 0, raised("64K", "8M") + agree},
        {{"-m", "7.5M", "--quiet"}, "", 0, raised("7680K", "8M")},
        {{"-m", "8M"}, "", 0, agree},
        {{"-m", "8193K"}, "", 0, agree},
        // Nothing is held in a digest, whatever its budget.
        {{"-s", "-m", "1B"}, "", 0, oneRead + "\n" + oneRead + "\n"},
        {{"-m", "1M"}, "", 0, oneRead + "\n", {"-1", reads, "-2", digest}},
        {{"-m", "1M"}, "", 0, oneRead + "\n", {"-1", digest, "-2", reads}},
        {{"-m", "1M"}, "", 0, "", {"-1", digest, "-2", digest}},
        {{"-m", "1K"}, "64K", 0, raised("1K", "64K") + agree},
        {{"-m", "1B"}, "1B", 1, oneRead + writeFailure(missing, "No such file or directory")},
        {{"-m", "1B"},
         "1",
         1,
         failure("CANONICAL_COMPARE_LEAST_BUDGET is '1', which is no size: " + memorySizeForms)},
    };
    for (const Case& c : cases) {
        ToolSettings settings;
        settings.environment = {"CANONICAL_COMPARE_LEAST_BUDGET=" + c.floor};
        const std::vector<std::string> inputs =
            c.inputs.empty() ? std::vector<std::string>{"-1", reads, "-2", reads} : c.inputs;
        const ToolRun run = runTool(joined(joined(inputs, {"-T", missing}), c.options), settings);
        EXPECT_EQ(run.status, c.status) << c.options.back() << " " << c.floor;
        // Both inputs fail alike where they fail.
        EXPECT_TRUE(asExpectedOrCutShort(run.err, c.err))
            << c.options.back() << " " << c.floor << ": " << run.err;
    }
}

TEST(MemoryBudget, AReadOnlyTempDirIsAnErrorWithTheSystemsReason) {
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", ">r\nAACG\n>s\nGATTACA\n");
    const std::string temp = makeDir(dir, "temp");
    const SmallMount readOnly(temp, "ro,size=64k");
    if (!readOnly.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const ToolRun run = runTool({"-1", reads, "-2", reads, "-m", "1B", "-T", temp});
    EXPECT_EQ(run.status, 1);
    // Both inputs fail alike.
    EXPECT_TRUE(
        asExpectedOrCutShort(run.err, oneRead + writeFailure(temp, "Read-only file system")))
        << run.err;
}

// A temp dir that fills up, or a file-size limit, stops a write part way into the runs: the
// failure comes wherever the runs reach the limit, never an answer.
TEST(MemoryBudget, AFullTempDirOrAFileSizeLimitIsAnErrorNeverAnAnswer) {
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", randomReads(20000, 100, 1));
    const std::string temp = makeDir(dir, "temp");
    {
        const SmallMount small(temp, "size=64k");
        if (small.mounted()) {
            const ToolRun run = runTool({"-1", reads, "-2", reads, "-m", "64K", "-T", temp});
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(asExpectedOrCutShort(
                run.err, oneRead + writeFailure(temp, "No space left on device")))
                << run.err;
        }
    }
    ToolSettings limited;
    limited.fileSizeLimit = 16384;
    const ToolRun run = runTool({"-1", reads, "-2", reads, "-m", "64K", "-T", temp}, limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(asExpectedOrCutShort(run.err, oneRead + writeFailure(temp, "File too large")))
        << run.err;
    EXPECT_EQ(entries(temp), std::vector<std::string>{});
}

// Runs have no name from the start, so neither an answer, nor a failure, nor a kill leaves one.
TEST(MemoryBudget, NothingIsLeftInTheTempDirAfterSuccessOrFailure) {
    ScratchDir dir;
    const std::string temp = makeDir(dir, "temp");
    const std::string reads = dir.write("r.fa", randomReads(3000, 30, 2));
    const std::string other = dir.write("o.fa", randomReads(3000, 30, 3));
    const std::string malformed =
        dir.write("bad.fq", "@a\nACGT\n+\nIIII\n@b\nACGT\n+\nIIII\n@c\nACGT\n+\nII\n");
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        int status;
    };
    const std::vector<Case> cases = {
        {"agreement", reads, reads, 0},
        {"a difference", reads, other, 1},
        {"a malformed record after runs", malformed, reads, 1},
        {"a malformed second file", reads, malformed, 1},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool({"-1", c.first, "-2", c.second, "-m", "1B", "-T", temp});
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(entries(temp), std::vector<std::string>{}) << c.name;
    }
}

// How many of the process's descriptors lead into the directory.
std::size_t descriptorsInto(pid_t pid, const std::string& dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::size_t count = 0;
    for (const std::string& fd : entries(fds)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(dir + "/", 0) == 0) {
            ++count;
        }
    }
    return count;
}

TEST(MemoryBudget, NothingIsLeftInTheTempDirAfterAKillMidRun) {
    ScratchDir dir;
    const std::string temp = makeDir(dir, "temp");
    const std::string fifo = dir.path("reads.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string small = dir.write("small.fa", ">r\nACGT\n");
    StartedTool tool({"-1", fifo, "-2", small, "-m", "1B", "-T", temp}, ToolSettings());
    // Held open for reading and writing, so that opening it never waits and the tool never
    // sees its end: the tool stays in the middle of the load, its runs open.
    const int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    const std::string text = randomReads(20000, 50, 4);
    ASSERT_EQ(write(writer, text.data(), text.size()), ssize_t(text.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // One look at a time: runs are opened and closed all along as they merge.
    std::size_t openRuns = 0;
    while ((openRuns = descriptorsInto(tool.pid(), temp)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(openRuns, 0u) << "no run was written";
    EXPECT_EQ(entries(temp), std::vector<std::string>{});
    const ToolRun run = tool.finish(SIGKILL);
    close(writer);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(entries(temp), std::vector<std::string>{});
}

struct EndingSignal {
    int number;
    const char* name;
};
const std::vector<EndingSignal> endingSignals = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// Waits, a look at a time, until the condition holds or ten seconds have gone.
template <typename Condition> bool eventually(const Condition& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A signal ends the run as it ends any process that does not catch it, so that a shell shows
// 128 + its number; the runs on disk go with the process, and an earlier listing stays as it
// was.
TEST(MemoryBudget, ASignalMidLoadEndsTheRunAndLeavesNothing) {
    ScratchDir dir;
    const std::string temp = makeDir(dir, "temp");
    const std::string out = makeDir(dir, "out");
    const std::string listing = out + "/differences.tsv";
    const std::string small = dir.write("small.fa", ">r\nACGT\n");
    const std::string text = randomReads(20000, 50, 4);
    for (const EndingSignal& signal : endingSignals) {
        const std::string fifo = dir.path(std::string("reads.") + signal.name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::ofstream(listing) << "an earlier listing\n";
        StartedTool tool({"-1", fifo, "-2", small, "-m", "1B", "-T", temp, "-d", listing},
                         ToolSettings());
        // Held open for reading and writing: the tool never sees the end of its input.
        const int writer = open(fifo.c_str(), O_RDWR);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, text.data(), text.size()), ssize_t(text.size()));
        EXPECT_TRUE(eventually([&] { return descriptorsInto(tool.pid(), temp) > 0; }))
            << signal.name << ": no run was written";
        const ToolRun run = tool.finish(signal.number);
        close(writer);
        EXPECT_EQ(run.signal, signal.number) << signal.name << ": " << run.err;
        EXPECT_EQ(entries(temp), std::vector<std::string>{}) << signal.name;
        EXPECT_EQ(entries(out), std::vector<std::string>{"differences.tsv"}) << signal.name;
        EXPECT_EQ(readFile(listing), "an earlier listing\n") << signal.name;
    }
}

// A stream whose writer falls silent is loaded as far as it has come once the other input is
// open, even where that input opened late: waiting for the stream's next bytes before its load
// began would hold back its reads (and their runs) as long as the writer is silent.
TEST(MemoryBudget, AStreamFallenSilentIsLoadedOnceTheOtherInputOpensLate) {
    ScratchDir dir;
    const std::string temp = makeDir(dir, "temp");
    const std::string first = dir.path("first.fifo");
    const std::string second = dir.path("second.fifo");
    ASSERT_EQ(mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(second.c_str(), 0600), 0);
    StartedTool tool({"-1", first, "-2", second, "-m", "1B", "-T", temp}, ToolSettings());
    const int firstWriter = open(first.c_str(), O_RDWR);
    ASSERT_GE(firstWriter, 0);
    // More than a batch, written while the tool reads it, as it may not hold it all unread.
    const std::string text = randomReads(20000, 50, 7);
    std::thread writing([&] { (void)!write(firstWriter, text.data(), text.size()); });
    // The second input opens only once the first has been read as far as its writer wrote.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int secondWriter = open(second.c_str(), O_WRONLY);
    ASSERT_GE(secondWriter, 0);
    const std::string small = ">r\nACGT\n";
    ASSERT_EQ(write(secondWriter, small.data(), small.size()), ssize_t(small.size()));
    close(secondWriter);
    EXPECT_TRUE(eventually([&] { return descriptorsInto(tool.pid(), temp) > 0; }))
        << "the first input's reads were never loaded";
    const ToolRun run = tool.finish(SIGTERM);
    writing.join();
    close(firstWriter);
    EXPECT_EQ(run.signal, SIGTERM) << run.err;
    EXPECT_EQ(entries(temp), std::vector<std::string>{});
}

// Mid-merge the listing is being written under a temporary name beside its file: a signal
// removes it, and the earlier listing stays. The run is held there by its report: a first
// difference in reads far longer than a pipe holds, on a standard error that nobody reads.
TEST(MemoryBudget, ASignalMidMergeLeavesNoPartialListing) {
    ScratchDir dir;
    const std::string temp = makeDir(dir, "temp");
    const std::string out = makeDir(dir, "out");
    const std::string listing = out + "/differences.tsv";
    const std::string reads = randomReads(5000, 50, 5);
    const std::string longRead = randomBases(256 * 1024, 6);
    std::string changed = longRead;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'C' : 'A';
    const std::string a = dir.write("a.fa", reads + ">long\n" + longRead + "\n");
    const std::string b = dir.write("b.fa", ">long\n" + changed + "\n" + reads);
    for (const EndingSignal& signal : endingSignals) {
        std::ofstream(listing) << "an earlier listing\n";
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        ToolSettings settings;
        settings.errDescriptor = errPipe[1];
        StartedTool tool({"-1", a, "-2", b, "-m", "64K", "-T", temp, "-d", listing}, settings);
        close(errPipe[1]);
        EXPECT_TRUE(eventually([&] { return entries(out).size() == 2; }))
            << signal.name << ": the listing was not begun";
        EXPECT_GT(descriptorsInto(tool.pid(), temp), 0u) << signal.name << ": no runs open";
        const ToolRun run = tool.finish(signal.number);
        close(errPipe[0]);
        EXPECT_EQ(run.signal, signal.number) << signal.name;
        EXPECT_EQ(entries(temp), std::vector<std::string>{}) << signal.name;
        EXPECT_EQ(entries(out), std::vector<std::string>{"differences.tsv"}) << signal.name;
        EXPECT_EQ(readFile(listing), "an earlier listing\n") << signal.name;
    }
}

// Runs stay open until they are merged; a low descriptor limit must mean more merge passes,
// not a failure.
TEST(MemoryBudget, ALowDescriptorLimitMeansMorePassesNotAFailure) {
    ScratchDir dir;
    const std::string temp = makeDir(dir, "temp");
    const std::string a = dir.write("a.fa", randomReads(120000, 100, 5));
    const std::string b = dir.write("b.fa", randomReads(120000, 100, 6));
    for (const rlim_t limit : {24, 40, 100}) {
        ToolSettings settings;
        settings.openFilesLimit = limit;
        const ToolRun run = runTool({"-1", a, "-2", a, "-m", "4M", "-T", temp}, settings);
        EXPECT_EQ(run.status, 0) << limit << " descriptors: " << run.err;
        EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting) << limit << " descriptors";
        const ToolRun differing = runTool({"-1", a, "-2", b, "-m", "4M", "-T", temp}, settings);
        EXPECT_EQ(differing.status, 1) << limit << " descriptors";
        EXPECT_EQ(differing.err.find("Exception"), std::string::npos)
            << limit << " descriptors: " << differing.err;
    }
}

// Held in memory, 30,000,000 empty reads take some 600 MiB in each file, far beyond the headroom;
// the default budget, half of what the limit leaves, sends them to runs instead.
TEST(MemoryBudget, TheDefaultBudgetFitsUnderAnAddressSpaceLimitByWritingRuns) {
    if (!memoryIsMeasurable) {
        GTEST_SKIP() << "an address-space limit means nothing under a sanitizer";
    }
    ScratchDir dir;
    const std::size_t startup = startupAddressSpace(dir);
    ASSERT_GT(startup, 0u) << "the tool does not run even with 8 GiB of address space";
    const std::string temp = makeDir(dir, "temp");
    const std::size_t reads = 30000000;
    const std::string a = dir.write("a.fa", repeated(">\n", reads));
    const std::string b = dir.write("b.fq", repeated("@\n\n+\n\n", reads));
    // Beside the budget, the headroom holds the stacks of the threads that start later, the
    // task scheduler's among them, which vary from run to run.
    const std::size_t limit = startup + 512 * MiB;
    std::string progress;
    for (std::size_t shown = 1; shown <= reads; shown += 1000000) {
        progress += "\r\rprocessed " + std::to_string(shown) + " reads";
    }

    ToolRun run = runLimited({"-1", a, "-2", b, "-T", temp}, limit);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, progress + sorting + progress + sorting);

    // A budget beyond the limit holds the reads until they cannot grow; then they go to runs
    // and the load goes on. Both loads grow at once up to the limit, so on a busy machine an
    // allocation of the other one may be the first to fail: that is reported naming the limit,
    // and never is there an answer short of the whole files.
    run = runLimited({"-1", a, "-2", b, "-m", "1T", "-T", temp}, limit);
    if (run.status == 0) {
        EXPECT_EQ(run.err, progress + sorting + progress + sorting);
    } else {
        EXPECT_EQ(run.status, 1);
        const std::string outOfMemory =
            failure("not enough memory: the address-space limit (ulimit -v) of " +
                    std::to_string(limit / MiB) + " MiB");
        ASSERT_GE(run.err.size(), outOfMemory.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - outOfMemory.size()), outOfMemory);
    }

    // Nor does writing to a missing temp dir: runs were what made it fit.
    run = runLimited({"-1", a, "-2", b, "-T", dir.path("missing")}, limit);
    EXPECT_EQ(run.status, 1);
    const std::string failure = writeFailure(dir.path("missing"), "No such file or directory");
    ASSERT_GE(run.err.size(), failure.size());
    EXPECT_EQ(run.err.substr(0, oneRead.size()), oneRead);
    EXPECT_EQ(run.err.substr(run.err.size() - failure.size()), failure);
}

// The same run must not depend on luck: a default-budget run that fits only by writing runs
// succeeds every time, and a limit too small to start in fails every time with the one message.
TEST(MemoryBudget, UnderAnAddressSpaceLimitTheSameRunGivesTheSameOutcomeEveryTime) {
    if (!memoryIsMeasurable) {
        GTEST_SKIP() << "an address-space limit means nothing under AddressSanitizer";
    }
    ScratchDir dir;
    const std::size_t startup = startupAddressSpace(dir);
    ASSERT_GT(startup, 0u) << "the tool does not run even with 8 GiB of address space";
    const std::string temp = makeDir(dir, "temp");
    // Some 50 MiB held in each file, beyond the budget that 64 MiB more than starting up takes
    // leaves: the reads go to runs.
    const std::string a = dir.write("a.fa", randomReads(400000, 100, 8));
    const std::string b = dir.write("b.fq", readFile(a));
    const std::size_t limit = startup + 64 * MiB;
    const std::string agree = oneRead + sorting + oneRead + sorting;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ToolRun run = runLimited({"-1", a, "-2", b, "-T", temp}, limit);
        EXPECT_EQ(run.status, 0) << "attempt " << attempt << ": " << run.err;
        EXPECT_EQ(run.err, agree) << "attempt " << attempt;
    }
    const ToolRun withoutRuns = runLimited({"-1", a, "-2", b, "-T", dir.path("missing")}, limit);
    // Both inputs fail alike.
    EXPECT_TRUE(asExpectedOrCutShort(
        withoutRuns.err, oneRead + writeFailure(dir.path("missing"), "No such file or directory")))
        << withoutRuns.err;
    for (const std::size_t tooSmall : {startup / 4, startup / 2, startup - 8 * MiB}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const ToolRun run = runLimited({"-1", a, "-2", b, "-T", temp}, tooSmall);
            EXPECT_EQ(run.status, 1) << tooSmall / MiB << " MiB";
            EXPECT_EQ(run.err,
                      failure("not enough memory: the address-space limit (ulimit -v) of " +
                              std::to_string(tooSmall / MiB) + " MiB"))
                << tooSmall / MiB << " MiB, attempt " << attempt;
        }
    }
}

// Under a limit that the fixed costs of every CPU's threads do not fit beside a budget, the run
// has fewer threads instead of being refused, and answers every time as one thread would.
TEST(MemoryBudget, ATightAddressSpaceLimitIsFittedWithFewerThreadsNotRefused) {
    if (!memoryIsMeasurable) {
        GTEST_SKIP() << "an address-space limit means nothing under a sanitizer";
    }
    ScratchDir dir;
    const std::string reads = dir.write("reads.fa", randomReads(400000, 150, 9));
    const std::size_t limit = 300000 * std::size_t(1024); // ulimit -v 300000
    const std::string agree = oneRead + sorting + oneRead + sorting;
    for (const std::vector<std::string>& threads :
         {std::vector<std::string>{}, {"-t", "1"}, {"-t", "64"}}) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::vector<std::string> args{"-1", reads, "-2", reads};
            args.insert(args.end(), threads.begin(), threads.end());
            const ToolRun run = runLimited(args, limit);
            EXPECT_EQ(run.status, 0) << "attempt " << attempt << ": " << run.err;
            EXPECT_EQ(run.err, agree) << "attempt " << attempt;
        }
    }
}

// Pipes, process substitution and compressed files are read once, whether their reads stay in
// memory or go to runs.
TEST(MemoryBudget, PipesAndCompressedInputsGiveTheSameAnswersWithRuns) {
    ScratchDir dir;
    const std::string temp = makeDir(dir, "temp");
    const std::string plain = dir.write("plain.fa", randomReads(2000, 40, 7));
    shell("cd '" + dir.path("") +
          "' && gzip -c plain.fa > packed.gz && zstd -q -c plain.fa > "
          "packed.zst");
    const std::string agree = "\r\rprocessed 1 reads" + sorting + "\r\rprocessed 1 reads" + sorting;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
    };
    const std::vector<Case> cases = {
        {"gzip against zstd", {"-1", dir.path("packed.gz"), "-2", dir.path("packed.zst")}, ""},
        {"standard input", {"-1", "/dev/stdin", "-2", dir.path("packed.gz")}, plain},
    };
    for (const auto& c : cases) {
        for (const std::string budget : {"1B", "32K", "1G"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-m", budget, "-T", temp});
            ToolSettings settings;
            settings.stdinPath = c.stdinPath;
            const ToolRun run = runTool(args, settings);
            EXPECT_EQ(run.status, 0) << c.name << ", " << budget << ": " << run.err;
            EXPECT_EQ(run.err, agree) << c.name << ", " << budget;
        }
    }
    // Process substitution, and one pipe named twice, which the first load reads to its end.
    const std::string errors = dir.path("errors");
    const std::string tool = "'" + toolPath() + "'";
    struct Piped {
        const char* name;
        std::string command; // up to the options of the budget
        int status;
        std::string err;
    };
    const std::vector<Piped> piped = {
        {"process substitution",
         "bash -c \"" + tool + " -1 <(cat '" + plain + "') -2 <(gzip -dc '" +
             dir.path("packed.gz") + "')",
         0, agree},
        {"one pipe twice",
         "bash -c \"cat '" + plain + "' | " + tool + " -1 /dev/stdin -2 /dev/stdin", 1,
         "Exception : [options '--input1' and '--input2' cannot both be standard input ('-')]. "
         "Exiting.\n"},
    };
    for (const auto& c : piped) {
        for (const std::string budget : {"1B", "32K", "1G"}) {
            const int status = std::system(
                (c.command + " -m " + budget + " -T '" + temp + "' 2> '" + errors + "'\"").c_str());
            EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name << ", " << budget;
            EXPECT_EQ(readFile(errors), c.err) << c.name << ", " << budget;
        }
    }
}

} // namespace
