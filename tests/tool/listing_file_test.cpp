// Where the --differences listing lands: names as long as a file name may be, symbolic links
// that lead nowhere yet, files that no rename can replace, and the temporary files that runs
// killed outright left beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolRunner.hpp"

namespace {

// file 1 has a read that file 2 lacks: the tool ends with status 1 and lists it.
const std::string firstReads = ">a\nACGT\n>b\nAAAA\n";
const std::string secondReads = ">a\nACGT\n";
const std::string listing = "read\tfile1\tfile2\nAAAA\t1\t0\n";

struct Inputs {
    std::string first;
    std::string second;
};

Inputs writeInputs(const ScratchDir& dir) {
    return {dir.write("1.fa", firstReads), dir.write("2.fa", secondReads)};
}

void expectListed(const ToolRun& run, const std::string& file) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(readFile(file), listing);
}

// The names in the directory that begin with a dot, other than . and ..
std::vector<std::string> hiddenNames(const std::string& directory) {
    std::vector<std::string> names;
    const std::string list = directory + "/names";
    shell("ls -A '" + directory + "' | grep '^\\.' > '" + list + "' || true");
    const std::string text = readFile(list);
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        names.push_back(text.substr(from, end - from));
    }
    unlink(list.c_str());
    return names;
}

// The PID of a process that has ended and been waited for.
pid_t pidOfAnEndedProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST(ListingFile, NamesAsLongAsAFileNameMayBeAreWritten) {
    for (const std::size_t length : {200, 238, 239, 240, 249, 252, 255}) {
        SCOPED_TRACE(length);
        ScratchDir dir;
        const Inputs inputs = writeInputs(dir);
        const std::string file = dir.path(std::string(length - 4, 'n') + ".tsv");
        expectListed(runTool({"-1", inputs.first, "-2", inputs.second, "-d", file}), file);
        EXPECT_EQ(hiddenNames(dir.path("")), std::vector<std::string>{});
    }
}

TEST(ListingFile, ALinkThatLeadsNowhereHasTheFileItNamesWritten) {
    struct Case {
        const char* name;
        const char* links; // makes `link` in the directory; the file it leads to is out/x.tsv
    };
    const std::vector<Case> cases = {
        {"relative", "ln -s out/x.tsv link"},
        {"absolute", "ln -s \"$PWD/out/x.tsv\" link"},
        {"relative to the link's own directory", "mkdir in && ln -s ../out/x.tsv in/l && "
                                                 "ln -s in/l link"},
        {"through a link to a link", "ln -s out/x.tsv second && ln -s second link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const Inputs inputs = writeInputs(dir);
        shell("cd '" + dir.path("") + "' && mkdir out && " + c.links);
        const std::string link = dir.path("link");
        expectListed(runTool({"-1", inputs.first, "-2", inputs.second, "-d", link}),
                     dir.path("out/x.tsv"));
        struct stat status {};
        ASSERT_EQ(lstat(link.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        EXPECT_EQ(hiddenNames(dir.path("")), std::vector<std::string>{});
        EXPECT_EQ(hiddenNames(dir.path("out")), std::vector<std::string>{});
    }
}

TEST(ListingFile, LeftoversOfEndedRunsAreRemovedAndOthersKept) {
    const pid_t ended = pidOfAnEndedProcess();
    const pid_t endedToo = pidOfAnEndedProcess();
    const pid_t endedLocked = pidOfAnEndedProcess();
    const std::string longName(251, 'n');
    struct Case {
        std::string file; // the listing's name
        std::string leftover;
        bool removed;
        bool otherUser = false;
        bool locked = false; // a live process (of another PID namespace, say) holds its lock
    };
    const auto pid = [](pid_t p) { return std::to_string(p); };
    const std::vector<Case> cases = {
        {"out.tsv", ".out.tsv." + pid(ended), true},
        {"out.tsv", ".out.tsv." + pid(ended) + ".3", true},
        {longName + ".tsv", "." + longName.substr(0, 239) + "." + pid(ended), true},
        {"out.tsv", ".out.tsv." + pid(getpid()), false},
        {"out.tsv", ".out.tsv.1", false},
        {"out.tsv", ".other.tsv." + pid(ended), false},
        {"out.tsv", ".out.tsv.0" + pid(ended), false},
        {"out.tsv", ".out.tsv." + pid(ended) + ".x", false},
        {"out.tsv", ".out.tsv." + pid(endedToo), false, true},
        {"out.tsv", ".out.tsv." + pid(endedLocked), false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leftover);
        if (c.otherUser && geteuid() != 0) {
            continue; // only root can give a file to another user
        }
        ScratchDir dir;
        const Inputs inputs = writeInputs(dir);
        const std::string leftover = dir.write(c.leftover, "a listing cut short\n");
        if (c.otherUser) {
            ASSERT_EQ(chown(leftover.c_str(), 65534, 65534), 0);
        }
        const int held = c.locked ? open(leftover.c_str(), O_RDONLY) : -1;
        if (c.locked) {
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        const std::string file = dir.path(c.file);
        expectListed(runTool({"-1", inputs.first, "-2", inputs.second, "-d", file}), file);
        EXPECT_EQ(access(leftover.c_str(), F_OK) != 0, c.removed);
        if (held >= 0) {
            close(held);
        }
    }
}

// The listing replaces FILE by a rename where it can; these FILEs only take it written in
// place.
TEST(ListingFile, AFileThatNoRenameCanReplaceIsWrittenInPlace) {
    ScratchDir dir;
    const Inputs inputs = writeInputs(dir);

    // A directory that takes no new names (immutable) lets FILE itself be written.
    const std::string fixed = dir.path("fixed");
    shell("mkdir '" + fixed + "' && echo earlier > '" + fixed + "/x.tsv'");
    const bool immutable = system(("chattr +i '" + fixed + "' 2>/dev/null").c_str()) == 0;
    if (immutable) {
        const std::string file = fixed + "/x.tsv";
        expectListed(runTool({"-1", inputs.first, "-2", inputs.second, "-d", file}), file);
        EXPECT_EQ(hiddenNames(fixed), std::vector<std::string>{});
        shell("chattr -i '" + fixed + "'");
    }

    // A single file bind-mounted over FILE, as `docker -v host.tsv:/out.tsv` does, is a mount
    // point, which no rename replaces: the mounted file is written, and no temporary is left.
    const std::string host = dir.write("host.tsv", "earlier\n");
    const std::string mounted = dir.path("mounted");
    shell("mkdir '" + mounted + "' && touch '" + mounted + "/x.tsv'");
    const std::string file = mounted + "/x.tsv";
    // A mount namespace of this test's own, so that the mount goes with the process.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(host.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        if (!immutable) {
            GTEST_SKIP() << "neither an immutable directory nor a bind mount can be made here: "
                         << std::strerror(errno);
        }
        GTEST_SKIP() << "cannot bind-mount a file here: " << std::strerror(errno);
    }
    expectListed(runTool({"-1", inputs.first, "-2", inputs.second, "-d", file}), file);
    EXPECT_EQ(hiddenNames(mounted), std::vector<std::string>{});
    umount(file.c_str());
    EXPECT_EQ(readFile(host), listing);
}

} // namespace
