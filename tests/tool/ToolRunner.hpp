// Runs the built CanonicalCompare in a child process and captures what it writes.
#ifndef TOOL_RUNNER_HPP
#define TOOL_RUNNER_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

struct ToolRun {
    int status = -1; // exit status, or -1 when the tool did not exit normally
    int signal = 0;  // the signal that ended the tool, if one did
    std::string err;
    std::string out;
    std::size_t peakResidentBytes = 0;
};

struct ToolSettings {
    std::string stdinPath;                    // empty: /dev/null
    rlim_t addressSpaceLimit = RLIM_INFINITY; // RLIMIT_AS of the tool's process
    std::vector<std::string> environment;     // NAME=value entries added to the tool's
    // RLIMIT_FSIZE of the tool's process, with SIGXFSZ ignored so that a write past it fails
    // with EFBIG instead of killing the tool.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t openFilesLimit = RLIM_INFINITY; // RLIMIT_NOFILE of the tool's process, soft and hard
    // A descriptor of the test's (a pipe's end, say) that becomes the tool's standard error in
    // place of the file that ToolRun::err is read from.
    int errDescriptor = -1;
    std::vector<int> cpus; // the CPUs the tool may run on; empty: as the test
};

// A run of the tool that goes on while the test does something else.
class StartedTool {
public:
    StartedTool(const std::vector<std::string>& args, const ToolSettings& settings);
    ~StartedTool();
    StartedTool(const StartedTool&) = delete;
    StartedTool& operator=(const StartedTool&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the tool to end (after sending it the signal, when one is given).
    ToolRun finish(int signal = 0);

private:
    pid_t pid_ = -1;
    std::string errPath_;
    std::string outPath_;
};

// Whether the tool ends within `seconds` (it is left to be finished, or killed). No measure of
// speed: a bound for a run that would otherwise never end.
bool endsWithin(const StartedTool& tool, int seconds);

// Standard error of the tool, and its exit status.
struct Captured {
    int status = -1;
    std::string err;
};

struct TerminalSettings {
    unsigned short columns = 0; // the terminal's width; 0: none told
    // Standard input through a pipe, of at most a pipe's buffer (64 KiB); none: the terminal.
    std::optional<std::string> stdinBytes;
};

// Runs the tool with its standard output and standard error on one pseudo-terminal, which
// turns each line end into CR LF.
Captured runWithStderrOnTerminal(const std::vector<std::string>& args,
                                 const TerminalSettings& settings = {});

// Runs the tool with the given arguments (argv[0] is the tool's path); standard input comes
// from stdinPath, or /dev/null when empty.
ToolRun runTool(const std::vector<std::string>& args, const std::string& stdinPath = "");
ToolRun runTool(const std::vector<std::string>& args, const ToolSettings& settings);

const std::string& toolPath();

// The argument vector for exec: the tool's path, then the arguments, then a null pointer.
class ToolArguments {
public:
    explicit ToolArguments(const std::vector<std::string>& args);
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// A fresh directory for one test's files, removed again when the object goes away.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    // Writes the bytes to the named file and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string root_;
};

// A named pipe that the test holds open for writing and that delivers nothing more than what it
// is given: a read of it waits.
class SilentPipe {
public:
    SilentPipe(const ScratchDir& dir, const std::string& name);
    ~SilentPipe();
    SilentPipe(const SilentPipe&) = delete;
    SilentPipe& operator=(const SilentPipe&) = delete;

    const std::string& path() const { return path_; }
    // Bytes that arrive before the pipe falls silent; at most what the pipe holds.
    void write(const std::string& bytes) const;

private:
    std::string path_;
    int fd_ = -1;
};

std::string readFile(const std::string& path);

// The names in a directory, "." and ".." left out; none where it cannot be read.
std::vector<std::string> entries(const std::string& dir);

// The words, then more words: a command line put together from its parts.
std::vector<std::string> joined(std::vector<std::string> words,
                                const std::vector<std::string>& more);

// Runs a shell command (for compressing fixtures); fails the test if it does not succeed.
void shell(const std::string& command);

// The usage lines that follow a load failure's message.
std::string usageLines();

// The report of a failure in `err`, from its "Exception : [" to the end; the progress before it is
// left out.
std::string failureReport(const std::string& err);

// Whether `err` is some of `progress`, from its start (none of it, or all), then `report`: where
// the second input fails, the first is stopped wherever its reading had come to, and the
// second's own progress follows only where the first had been read whole.
bool progressCutShortThen(const std::string& err, const std::string& progress,
                          const std::string& report);

// Whether `err` is `expected`, but that where `expected` ends in a failure's report the progress
// before it may stop short, as where both inputs fail alike and the second does first.
bool asExpectedOrCutShort(const std::string& err, const std::string& expected);

// The record written `times` times over.
std::string repeated(const std::string& record, std::size_t times);

// n bases of A, C, G and T, the same for the same seed.
std::string randomBases(std::size_t n, std::uint64_t seed = 0);

// FASTA of 1.1 million reads of 1 to 7 bases: under --memory 8M, runs written and merged.
std::string shortReadsThatAreMerged();

// The reads as FASTA, and as FASTQ with a comment on each header line.
std::string fasta(const std::vector<std::string>& reads);
std::string fastq(const std::vector<std::string>& reads);

constexpr std::size_t MiB = std::size_t(1) << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOOL_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOOL_UNDER_SANITIZER 1
#endif
#endif

#ifdef TOOL_UNDER_SANITIZER
// A sanitizer reserves terabytes of address space and keeps memory of its own, so neither an
// address-space limit nor the resident size says anything about the tool.
constexpr bool memoryIsMeasurable = false;
#else
constexpr bool memoryIsMeasurable = true;
#endif

// Runs the tool under an address-space limit.
ToolRun runLimited(const std::vector<std::string>& args, std::size_t addressSpace);

// The least address space, to 8 MiB, in which the tool compares two one-read files: what its
// code, libraries and threads take before any reads. 0 if not even 8 GiB will do.
std::size_t startupAddressSpace(const ScratchDir& dir);

#endif
