/*
 * Runs the built tool as a child process for the tests and hands back what it wrote and how it
 * ended. In a plain run the constructor of StartedTool forks with output going to temporary files,
 * and finish() reaps the child, reads those files back and deletes them; runTool() does both in
 * one call, while endsWithin() can look at the child in between without reaping it. A run on a
 * terminal goes through forkpty and collects output as it arrives. The remaining helpers make
 * scratch directories, named pipes and sequence input, and match error output whose progress part
 * may stop early.
 */
#include "ToolRunner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The short form must be a whole word, while the long form need only begin one, so both "--memory"
// and "--memory=1G" count as given.
bool givesOption(const std::vector<std::string>& args, const std::string& shortForm,
                 const std::string& longForm) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& word) {
        return word == shortForm || word.rfind(longForm, 0) == 0;
    });
}

// TOOL_TEST_MEMORY and TOOL_TEST_THREADS give every run a budget and a thread count where the
// test leaves them to the defaults, so that a whole suite can run with reads written to runs
// and merged, on fewer threads than the machine has (the thread checks do). They go in front,
// where neither can become the value of an option that the test leaves without one.
std::vector<std::string> withTestSettings(std::vector<std::string> args) {
    const char* budget = std::getenv("TOOL_TEST_MEMORY");
    if (budget != nullptr && !givesOption(args, "-m", "--memory")) {
        args.insert(args.begin(), {"--memory", budget});
    }
    const char* threads = std::getenv("TOOL_TEST_THREADS");
    if (threads != nullptr && !givesOption(args, "-t", "--threads")) {
        args.insert(args.begin(), {"--threads", threads});
    }
    return args;
}

// The suite's fixtures are a few reads, which budgets of a byte to a few hundred kilobytes send
// to sorted runs and merges: every run of the tool that a test starts, however it starts it,
// may have such a budget, unless the test's environment gives the tool a floor of its own
// (empty: the tool's).
[[maybe_unused]] const bool budgetFloorLowered =
    setenv("CANONICAL_COMPARE_LEAST_BUDGET", "1B", 0) == 0;

} // namespace

// Every launcher builds its arguments here, so the test settings reach the tool however it is
// started (on a terminal, with its output on a pipe...).
ToolArguments::ToolArguments(const std::vector<std::string>& args) : words_{toolPath()} {
    const std::vector<std::string> settled = withTestSettings(args);
    words_.insert(words_.end(), settled.begin(), settled.end());
    // Pointers are taken only once words_ is complete: a later insertion could move the strings
    // and leave argv pointing at freed memory. The closing null is what execv and execve need to
    // find the end.
    for (auto& word : words_) {
        pointers_.push_back(&word[0]);
    }
    pointers_.push_back(nullptr);
}

const std::string& toolPath() {
    static const std::string path = CANONICAL_COMPARE_EXE;
    return path;
}

// A file that cannot be opened reads as an empty string, so a caller cannot tell it from an empty
// file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Names come in the order the directory yields them, unsorted, and hidden files are included. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    return names;
}

// Standard output shares the terminal with standard error, so `err` holds both, interleaved.
// Standard input is the terminal too, unless settings.stdinBytes is set, in which case a pipe
// carries those bytes.
Captured runWithStderrOnTerminal(const std::vector<std::string>& args,
                                 const TerminalSettings& settings) {
    ToolArguments arguments(args);
    int input[2] = {-1, -1};
    if (settings.stdinBytes && pipe(input) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    winsize size{};
    size.ws_col = settings.columns;
    size.ws_row = 24;
    int master = -1;
    // With columns at 0 no window size is passed, so the terminal keeps the system's default;
    // otherwise it has 24 rows and the width asked for.
    const pid_t child = forkpty(&master, nullptr, nullptr, settings.columns > 0 ? &size : nullptr);
    if (child == 0) {
        if (settings.stdinBytes) {
            dup2(input[0], STDIN_FILENO);
            close(input[0]);
            // The child must drop its own copy of the write end, or its standard input would never
            // reach end of file.
            close(input[1]);
        }
        execv(arguments.argv()[0], arguments.argv());
        _exit(127);
    }
    Captured captured;
    if (settings.stdinBytes) {
        close(input[0]);
        if (child > 0 &&
            write(input[1], settings.stdinBytes->data(), settings.stdinBytes->size()) !=
                static_cast<ssize_t>(settings.stdinBytes->size())) {
            ADD_FAILURE() << "the tool's standard input was not written whole";
        }
        // Closing the last write end is what lets the tool see the end of its input.
        close(input[1]);
    }
    if (child < 0) {
        ADD_FAILURE() << "forkpty failed";
        return captured;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            captured.err.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break; // EIO once the child has closed its side of the terminal
        }
    }
    close(master);
    int wstatus = 0;
    // The child is reaped only after its output has been drained; waiting first could hang, with
    // the tool blocked on a full terminal buffer.
    waitpid(child, &wstatus, 0);
    captured.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return captured;
}

ToolRun runTool(const std::vector<std::string>& args, const std::string& stdinPath) {
    ToolSettings settings;
    settings.stdinPath = stdinPath;
    return runTool(args, settings);
}

ToolRun runTool(const std::vector<std::string>& args, const ToolSettings& settings) {
    StartedTool tool(args, settings);
    return tool.finish();
}

// Output goes to files rather than pipes, so the tool can write any amount while the test does
// something else and nobody reads. If fork fails, pid_ is negative and finish() returns a default
// ToolRun.
StartedTool::StartedTool(const std::vector<std::string>& args, const ToolSettings& settings) {
    char errTemplate[] = "/tmp/cc-err-XXXXXX";
    char outTemplate[] = "/tmp/cc-out-XXXXXX";
    const int errFd = mkstemp(errTemplate);
    const int outFd = mkstemp(outTemplate);
    if (errFd < 0 || outFd < 0) {
        throw std::runtime_error("cannot create capture files");
    }
    errPath_ = errTemplate;
    outPath_ = outTemplate;
    ToolArguments arguments(args);
    // Built before the fork: between fork and exec the child may only make system calls.
    std::vector<std::string> variables = settings.environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string inherited = *variable;
        // The name keeps its "=", so a setting for "PATH=" replaces the inherited PATH but leaves
        // a variable such as PATHEXT alone. Settings from the test win over inherited values.
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        const bool replaced =
            std::any_of(variables.begin(), variables.end(),
                        [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        if (!replaced) {
            variables.push_back(inherited);
        }
    }
    std::vector<char*> envp;
    // As with argv, the pointers are valid only because `variables` no longer grows from here on.
    for (auto& variable : variables) {
        envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);
    // Without a path the tool reads /dev/null and meets end of input at once, instead of sharing
    // the test program's own standard input.
    const std::string stdinPath = settings.stdinPath.empty() ? "/dev/null" : settings.stdinPath;
    const rlimit addressSpace{settings.addressSpaceLimit, settings.addressSpaceLimit};
    const rlimit fileSize{settings.fileSizeLimit, settings.fileSizeLimit};
    const rlimit openFiles{settings.openFilesLimit, settings.openFilesLimit};
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const int cpu : settings.cpus) {
        CPU_SET(cpu, &cpus);
    }

    pid_ = fork();
    if (pid_ == 0) {
        const int in = open(stdinPath.c_str(), O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        // When the test supplies a descriptor, the capture file stays empty and so does
        // ToolRun::err.
        dup2(settings.errDescriptor >= 0 ? settings.errDescriptor : errFd, STDERR_FILENO);
        // Limits are set in the child after its files are open and just before exec, so they bind
        // the tool and not the test program. RLIM_INFINITY means the inherited limit is left as it
        // is. Exit status 126 marks a setting that could not be applied, 127 an exec that failed.
        if (settings.addressSpaceLimit != RLIM_INFINITY &&
            setrlimit(RLIMIT_AS, &addressSpace) != 0) {
            _exit(126);
        }
        // Writing past this limit raises SIGXFSZ, which ends a process by default. With the signal
        // ignored the write fails with EFBIG instead, and the tool gets to handle the error.
        if (settings.fileSizeLimit != RLIM_INFINITY) {
            // An ignored signal stays ignored across exec.
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
                _exit(126);
            }
        }
        if (settings.openFilesLimit != RLIM_INFINITY && setrlimit(RLIMIT_NOFILE, &openFiles) != 0) {
            _exit(126);
        }
        if (!settings.cpus.empty() && sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
            _exit(126);
        }
        execve(arguments.argv()[0], arguments.argv(), envp.data());
        _exit(127);
    }
    close(errFd);
    close(outFd);
}

// A tool the test did not finish is killed and reaped here, and its capture files are removed.
// After finish() pid_ is -1, so nothing is left to do.
StartedTool::~StartedTool() {
    if (pid_ > 0) {
        finish(SIGKILL);
    }
}

// A signal of 0 sends nothing and simply waits for the tool to end by itself. A second call finds
// pid_ at -1 and returns a default ToolRun, since the output files are already gone.
ToolRun StartedTool::finish(int signal) {
    ToolRun run;
    if (pid_ <= 0) {
        return run;
    }
    if (signal != 0) {
        kill(pid_, signal);
    }
    int wstatus = 0;
    rusage usage{};
    // wait4 reports the resource use of this child alone, where getrusage would mix in other
    // children the test has reaped.
    wait4(pid_, &wstatus, 0, &usage);
    pid_ = -1;
    // An exit with code 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and
    // signal 9.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    // Linux gives ru_maxrss in units of 1024 bytes.
    run.peakResidentBytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    run.err = readFile(errPath_);
    run.out = readFile(outPath_);
    unlink(errPath_.c_str());
    unlink(outPath_.c_str());
    return run;
}

// Polls every 10 ms until the child has ended or the time is up. With 0 seconds it returns false
// without looking.
bool endsWithin(const StartedTool& tool, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG, waitid also returns 0 when the child is still running. Only si_pid tells
        // the cases apart, so it has to start at zero on each round.
        siginfo_t info{};
        // WNOWAIT leaves the process to be reaped by finish().
        if (waitid(P_PID, static_cast<id_t>(tool.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == tool.pid()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

SilentPipe::SilentPipe(const ScratchDir& dir, const std::string& name) : path_(dir.path(name)) {
    shell("mkfifo '" + path_ + "'");
    // On Linux, opening a FIFO for both reading and writing does not wait for a peer. It also
    // keeps a writer present, so a tool reading the pipe blocks rather than seeing end of file.
    // O_CLOEXEC keeps a started tool from inheriting that write end and holding its own input
    // open.
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
}

SilentPipe::~SilentPipe() {
    close(fd_);
}

// The bytes wait in the pipe until something reads them; a write larger than the pipe's free space
// blocks until a reader makes room.
void SilentPipe::write(const std::string& bytes) const {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/cc-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot create a scratch directory");
    }
    // mkdtemp has replaced the X's in place, so `pattern` now holds the real name.
    root_ = pattern;
}

ScratchDir::~ScratchDir() {
    shell("rm -rf '" + root_ + "'");
}

// Replaces a file of the same name. The stream is closed on return, so the returned path can go
// straight to the tool.
std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
    const std::string file = path(name);
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    return file;
}

std::vector<std::string> joined(std::vector<std::string> words,
                                const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// A failed ASSERT_EQ records a fatal failure but leaves only this function; the caller carries on.
void shell(const std::string& command) {
    const int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << command;
}

std::string usageLines() {
    return toolPath() + " was invoked improperly.\nFor usage information, try " + toolPath() +
           " --help\nExiting.\n";
}

// Returns everything from the first "Exception : [" to the end, or an empty string where there is
// none.
std::string failureReport(const std::string& err) {
    const std::size_t at = err.find("Exception : [");
    return at == std::string::npos ? std::string() : err.substr(at);
}

// `err` must end with the whole report, and what precedes it must be a prefix of `progress`. With
// progress "abc" and report "X", "abX" and "X" pass, while "acX" and "abcdX" do not.
bool progressCutShortThen(const std::string& err, const std::string& progress,
                          const std::string& report) {
    if (err.size() < report.size() ||
        err.compare(err.size() - report.size(), std::string::npos, report) != 0) {
        return false;
    }
    const std::string before = err.substr(0, err.size() - report.size());
    return progress.compare(0, before.size(), before) == 0;
}

// Expected text without a failure report must match exactly; only a failing run may have its
// progress cut short.
bool asExpectedOrCutShort(const std::string& err, const std::string& expected) {
    const std::string report = failureReport(expected);
    if (report.empty()) {
        return err == expected;
    }
    return progressCutShortThen(err, expected.substr(0, expected.size() - report.size()), report);
}

std::string fasta(const std::vector<std::string>& reads) {
    std::string text;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        text += ">read" + std::to_string(i) + "\n" + reads[i] + "\n";
    }
    return text;
}

std::string fastq(const std::vector<std::string>& reads) {
    std::string text;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        text += "@read" + std::to_string(i) + " comment\n" + reads[i] + "\n+\n" +
                std::string(reads[i].size(), 'I') + "\n";
    }
    return text;
}

ToolRun runLimited(const std::vector<std::string>& args, std::size_t addressSpace) {
    ToolSettings settings;
    settings.addressSpaceLimit = addressSpace;
    return runTool(args, settings);
}

// Bisects for an address space in which the tool can compare two tiny files, so that tests can set
// limits relative to it. Returns 0 if the run fails even with 8192 MiB.
std::size_t startupAddressSpace(const ScratchDir& dir) {
    const std::string tiny = dir.write("tiny.fa", ">r\nACGT\n");
    std::size_t tooLittle = 8 * MiB;
    std::size_t enough = 8192 * MiB;
    if (runLimited({"-1", tiny, "-2", tiny}, enough).status != 0) {
        return 0;
    }
    // `enough` has always been seen to work, so it is the value returned, while `tooLittle` starts
    // as an assumption. The gap of 8184 MiB halves to just under 8 MiB in ten runs.
    while (enough - tooLittle > 8 * MiB) {
        const std::size_t middle = tooLittle + (enough - tooLittle) / 2;
        if (runLimited({"-1", tiny, "-2", tiny}, middle).status == 0) {
            enough = middle;
        } else {
            tooLittle = middle;
        }
    }
    return enough;
}

std::string repeated(const std::string& record, std::size_t times) {
    std::string text;
    text.reserve(record.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += record;
    }
    return text;
}

// Length follows i % 7 and base i % 4, so the reads repeat every 28 records: 1,100,000 records
// hold only 28 distinct reads, from "A" at i = 0 and "CC" at i = 1 to "TTTTTTT" at i = 27.
std::string shortReadsThatAreMerged() {
    std::string reads;
    for (int i = 0; i < 1100000; ++i) {
        reads += ">\n" + std::string(1 + i % 7, "ACGT"[i % 4]) + "\n";
    }
    return reads;
}

// The same seed gives the same bases on every run, and a shorter result is a prefix of a longer
// one.
std::string randomBases(std::size_t n, std::uint64_t seed) {
    std::string bases(n, 'A');
    // The xorshift steps below can never leave a state of zero, which would yield nothing but A;
    // the added constant gives seed 0 a nonzero start.
    std::uint64_t state = seed * 2654435761u + 88172645463325252ULL;
    for (char& c : bases) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = "ACGT"[state & 3];
    }
    return bases;
}
