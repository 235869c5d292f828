// The command line: help, faults the option parser reports, and how the file names arrive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolRunner.hpp"

namespace {

// Runs the tool on good and faulty command lines and compares its exit status and output with the
// exact text expected. A fault found while parsing options ends in "]. Exiting.", whereas an input
// or reference that cannot be opened ends in "]" followed by usageLines(). Tests that need files
// write them to a ScratchDir of their own, with tiny reads, so a failure can come only from the
// arguments under test. Expected texts shared between tests stand first, as constants.
const std::string helpText =
    "\nCompare Canonical\n=================\n\n"
    "canonicalize options:\n"
    "  -v [ --version ]      accepted, has no effect\n"
    "  -h [ --help ]         print help message\n"
    "  -1 [ --input1 ] arg   input 1: one file or more\n"
    "  -2 [ --input2 ] arg   input 2: one file or more\n"
    "\n"
    "further options:\n"
    "  -m [ --memory ] SIZE      memory for the reads, e.g. 512M, 1.5G or "
    "4GiB (K, \n"
    "                            M, G, T: powers of 1024; at least 8M; default: half\n"
    "                            of what is available)\n"
    "  -T [ --temp-dir ] DIR     where sorted runs go (default: $TMPDIR, "
    "else /tmp)\n"
    "  -d [ --differences ] FILE list the reads whose counts differ in "
    "FILE (- for \n"
    "                            standard output)\n"
    "  --why                     when the files differ, say why: class every read \n"
    "                            whose counts differ (copies, trimmed, masked, \n"
    "                            edited, qualities, names, mates, missing ...); with\n"
    "                            -d, in the listing too\n"
    "  -r [ --reference ] FASTA  the reference of CRAM input\n"
    "  -q [ --qualities ]        compare each read with its qualities: "
    "both files \n"
    "                            must hold the same reads with the same "
    "qualities\n"
    "  -n [ --names ]            compare each read with its name and its mate number\n"
    "                            (1, 2 or none)\n"
    "  --as-sequenced            compare reads as sequenced, not in their canonical \n"
    "                            form: a read aligned to the reverse strand is \n"
    "                            turned back, and a read differs from its reverse \n"
    "                            complement\n"
    "  --ignore-case             compare bases upper-cased: a soft-masked \n"
    "                            (lower-case) base is the base it masks\n"
    "  --tags LIST               compare each read with the tags of LIST, \n"
    "                            comma-separated, e.g. BC,RX (RG: its read group); \n"
    "                            alone: BC,BZ,CB,CR,CY,MI,OX,QT,QX,RX, the barcodes \n"
    "                            and UMIs\n"
    "  --read-groups             compare each read with its read group (RG) and \n"
    "                            summarise each group\n"
    "  --summary FILE            write the result of the run to FILE as "
    "JSON (- for \n"
    "                            standard output; MultiQC content for "
    "*_mqc.json)\n"
    "  -t [ --threads ] N        threads to work with, at most the "
    "CPUs the process \n"
    "                            may use (the default)\n"
    "  -s [ --digest ]           write the digest line of each input "
    "to standard \n"
    "                            output and, with two, compare their "
    "digests \n"
    "                            (nothing is sorted)\n"
    "  -Q [ --quiet ]            show no progress on standard error\n"
    "\n";

// There is no newline at the end, so the sorting line follows on the same line: an input of one
// read gives "\r\rprocessed 1 readssorting the reads\n".
const std::string oneRead = "\r\rprocessed 1 reads";
const std::string sorting = "sorting the reads\n";

// Help goes to standard error with status 1, so a caller cannot mistake it for the 0 that means
// the files agree.
TEST(CommandLine, HelpWinsOverEverythingButAParseError) {
    // The last two lines name files that do not exist. Getting the help text and no open error
    // shows that help is handled before the inputs are opened, wherever -h stands.
    const std::vector<std::vector<std::string>> helpLines = {
        {"-h"},
        {"--help"},
        {"-1", "/no/such/file", "--help"},
        {"-v", "-h", "-2", "/no/such/file"},
    };
    for (const auto& args : helpLines) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1);
        // The match is exact, including the trailing spaces where the text wraps, so a new or
        // reworded option needs helpText changed with it.
        EXPECT_EQ(run.err, helpText);
        EXPECT_EQ(run.out, "");
    }
}

// These faults are found before help is considered and before any file is opened: "-h --bogus"
// reports the unknown option, and names such as "a" and "b" need not exist.
TEST(CommandLine, ParseErrorsAreReportedWithTheLibrarysMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // An input option takes several names after one flag but may itself appear once: "-1 a b" is
    // fine, a later "-1 d" is the fault. In the last case the clash over standard input is
    // reported and not the missing reference, which fixes the order of the two checks.
    const std::vector<Case> cases = {
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"-h", "--bogus"}, "unrecognised option '--bogus'"},
        {{"-x"}, "unrecognised option '-x'"},
        {{"-1"}, "the required argument for option '--input1' is missing"},
        {{"--input2"}, "the required argument for option '--input2' is missing"},
        {{"-1", "a", "--input1", "b"}, "option '--input1' cannot be specified more than once"},
        {{"-1", "a", "b", "-2", "c", "-1", "d"},
         "option '--input1' cannot be specified more than once"},
        {{"-2", "a", "-2", "b", "c"}, "option '--input2' cannot be specified more than once"},
        {{"-1", "-", "-2", "-"},
         "options '--input1' and '--input2' cannot both be standard input ('-')"},
        {{"--input2=-", "--input1", "-", "-r", "/no/such/reference"},
         "options '--input1' and '--input2' cannot both be standard input ('-')"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, "Exception : [" + c.message + "]. Exiting.\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(CommandLine, AFaultyTagListIsACommandLineError) {
    // Builds one name too many: XA to XZ are 26 and Y0 to Y6 are 7, so 33 against the limit of 32.
    // Each name is well formed and distinct, so the length of the list is the one thing wrong with
    // it.
    std::string most;
    for (char c = 'A'; c <= 'Z'; ++c) {
        most += std::string("X") + c + ",";
    }
    most += "Y0,Y1,Y2,Y3,Y4,Y5,Y6";
    // Starts with the quote that closes the faulty name, so each case supplies the opening quote
    // and the name, and an empty name shows as ''.
    const std::string notAName =
        "' is not a tag name: two characters, a letter and then a letter or digit, e.g. BC";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The message quotes the whole argument first, then the first name at fault: "BC,1X" is blamed
    // on 1X. A doubled or trailing comma makes an empty name, which is refused and not skipped,
    // while a wholly empty argument has a message of its own.
    const std::vector<Case> cases = {
        {{"--tags", ""}, "the argument ('') for option '--tags' is invalid: the list is empty"},
        {{"--tags="}, "the argument ('') for option '--tags' is invalid: the list is empty"},
        {{"--tags", "B"}, "the argument ('B') for option '--tags' is invalid: 'B" + notAName},
        {{"--tags", "BCD"}, "the argument ('BCD') for option '--tags' is invalid: 'BCD" + notAName},
        {{"--tags", "BC,1X"},
         "the argument ('BC,1X') for option '--tags' is invalid: '1X" + notAName},
        {{"--tags=B_"}, "the argument ('B_') for option '--tags' is invalid: 'B_" + notAName},
        {{"--tags", "BC,,RX"},
         "the argument ('BC,,RX') for option '--tags' is invalid: '" + notAName},
        {{"--tags", "BC,"}, "the argument ('BC,') for option '--tags' is invalid: '" + notAName},
        {{"--tags", "BC RX"},
         "the argument ('BC RX') for option '--tags' is invalid: 'BC RX" + notAName},
        {{"--tags", most},
         "the argument ('" + most +
             "') for option '--tags' is invalid: more than 32 tags "
             "besides RG"},
        {{"--tags", "BC", "--tags", "RX"}, "option '--tags' cannot be specified more than once"},
    };
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", ">r\nACGT\n");
    for (const auto& c : cases) {
        // Both inputs are valid and equal, so without the faulty list the run would succeed.
        std::vector<std::string> args = {"-1", reads, "-2", reads};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, "Exception : [" + c.message + "]. Exiting.\n");
        EXPECT_EQ(run.out, "");
    }
}

// With no input option both names are empty, and the first open fails on ''. This is an open
// error, so usageLines() follows it.
TEST(CommandLine, NoArgumentsFailsToOpenTheEmptyName) {
    const ToolRun run = runTool({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Exception : [Can't open file '': No such file or directory]\n" + usageLines());
}

// The file named here exists, yet the outcome is the same as with no arguments, which shows that
// words without an option never become inputs.
TEST(CommandLine, BareWordsAreIgnored) {
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", ">r\nACGT\n");
    const ToolRun run = runTool({reads, reads});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Exception : [Can't open file '': No such file or directory]\n" + usageLines());
}

TEST(CommandLine, OptionFormsAreEquivalentAndVersionChangesNothing) {
    ScratchDir dir;
    // CGTT is the reverse complement of AACG, so the files agree only if reads are compared in
    // canonical form.
    const std::string a = dir.write("a.fa", ">r\nAACG\n");
    const std::string b = dir.write("b.fa", ">s\nCGTT\n");
    const std::vector<std::vector<std::string>> forms = {
        {"-1", a, "-2", b},
        {"--input1", a, "--input2", b},
        {"--input1=" + a, "--input2=" + b},
        {"-2", b, "-1", a},
        {"-v", "-1", a, "-2", b},
        // A word that follows no input option is no file of one.
        {"--version", "stray-word", "-1", a, "-2", b},
        {"-1", a, "-v", "stray-word", "-2", b},
    };
    for (const auto& args : forms) {
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // Each file holds one read, so the text is the same whichever input comes first, and the
        // swapped form can share it.
        EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting);
        EXPECT_EQ(run.out, "");
    }
}

// Both inputs are opened before either is read.
TEST(CommandLine, MissingSecondFileIsReportedBeforeTheFirstLoads) {
    ScratchDir dir;
    const std::string a = dir.write("a.fa", ">r\nAACG\n");
    const std::string missing = dir.path("missing.fq");
    const ToolRun run = runTool({"-1", a, "-2", missing});
    EXPECT_EQ(run.status, 1);
    // The text begins with the exception: had the first file been loaded, its progress line would
    // precede it.
    EXPECT_EQ(run.err, "Exception : [Can't open file '" + missing +
                           "': No such file or directory]\n" + usageLines());
}

// The reference is checked before anything loads, whether or not an input needs it.
TEST(CommandLine, AReferenceThatCannotBeOpenedIsAnErrorWhateverTheInputs) {
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", ">r\nACGT\n");
    const std::string missing = dir.path("missing.fa");
    // Makes compressed and BAM copies of the same read, and so needs gzip and samtools. The read
    // has flag 4, unmapped, so no reference is needed to decode it. The doubled backslashes leave
    // the escapes for printf to expand.
    shell("cd '" + dir.path("") + "' && printf '>r\\nACGT\\n' | gzip -c > r.fa.gz && " +
          "printf '@HD\\tVN:1.6\\nr\\t4\\t*\\t0\\t0\\t*\\t*\\t0\\t0\\tACGT\\t*\\n' | " +
          "samtools view -b -o r.bam -");
    struct Case {
        std::string reference;
        std::string reason;
    };
    // dir.path("") is the scratch directory itself. An empty reference name is not taken as "none
    // given": it fails like a missing file.
    const std::vector<Case> cases = {{missing, "No such file or directory"},
                                     {dir.path(""), "Is a directory"},
                                     {"", "No such file or directory"}};
    for (const auto& c : cases) {
        // The second input is always readable, so the reference is the only thing that can fail
        // for each of the three formats.
        for (const std::string& input : {reads, dir.path("r.fa.gz"), dir.path("r.bam")}) {
            const ToolRun run = runTool({"-1", input, "-2", reads, "-r", c.reference});
            EXPECT_EQ(run.status, 1) << input << ", " << c.reference;
            EXPECT_EQ(run.err, "Exception : [Can't open the reference '" + c.reference +
                                   "': " + c.reason + "]\n" + usageLines())
                << input << ", " << c.reference;
        }
    }
    // The counterpart: a reference that opens is accepted although the BAM does not need it, and
    // the run succeeds.
    const ToolRun run = runTool({"-1", dir.path("r.bam"), "-2", reads, "-r", reads});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(CommandLine, MissingFirstFileIsTheOneReported) {
    ScratchDir dir;
    const std::string b = dir.write("b.fa", ">r\nAACG\n");
    const std::string missing = dir.path("missing.fq");
    // The second name is tried once as a good file and once as another missing one; the error must
    // name the first input both times.
    for (const std::string& second : {b, missing + "2"}) {
        const ToolRun run = runTool({"-1", missing, "-2", second});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Exception : [Can't open file '" + missing +
                               "': No such file or directory]\n" + usageLines());
    }
}

// The reason follows the name, in the words of the system. Root reads a file whatever its mode,
// so as root the unreadable file is tried by the user nobody, where setpriv can make one.
TEST(CommandLine, AnInputThatCannotBeOpenedIsReportedWithTheReason) {
    ScratchDir dir;
    const std::string reads = dir.write("r.fa", ">r\nACGT\n");
    const std::string unreadable = dir.write("unreadable.fa", ">r\nACGT\n");
    ::chmod(unreadable.c_str(), 0);
    ::chmod(dir.path("").c_str(), 0755);
    // Taken after the scratch directory was opened to others with mode 0755, since nobody must
    // pass through it to reach the files.
    const bool root = ::geteuid() == 0;
    // Tries the switch of user on the harmless command true, so that a missing setpriv, user or
    // group leads to a skip and not to a failed test.
    const bool asNobody = root && std::system("setpriv --reuid=nobody --regid=nogroup "
                                              "--clear-groups true 2>/dev/null") == 0;
    struct Case {
        std::string input;
        std::string reason;
    };
    // The reasons are the system's error texts. Adding "/r.fa" to a regular file gives "Not a
    // directory", while a missing parent directory gives the same reason as a missing file.
    const std::vector<Case> cases = {{dir.path("missing.fa"), "No such file or directory"},
                                     {dir.path(""), "Is a directory"},
                                     {dir.path("missing/r.fa"), "No such file or directory"},
                                     {reads + "/r.fa", "Not a directory"},
                                     {unreadable, "Permission denied"}};
    for (const Case& c : cases) {
        const std::string expected =
            "Exception : [Can't open file '" + c.input + "': " + c.reason + "]\n" + usageLines();
        // Only the unreadable file needs the detour; root gets the other errors just like any
        // user.
        if (c.input == unreadable && root) {
            if (!asNobody) {
                std::cout << "skipped the unreadable file: root reads it, and setpriv cannot "
                             "run the tool as nobody here\n";
                continue;
            }
            const std::string err = dir.path("err");
            // The shell opens the file for standard error before setpriv gives up root, so nobody
            // needs no right to write in the directory. The quotes keep each path one word.
            const int status = std::system(
                ("setpriv --reuid=nobody --regid=nogroup --clear-groups '" + toolPath() + "' -1 '" +
                 c.input + "' -2 '" + reads + "' 2>'" + err + "'")
                    .c_str());
            // std::system returns a wait status, not an exit code, so WIFEXITED has to hold before
            // WEXITSTATUS means anything.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(readFile(err), expected);
            // Skips the ordinary run below, which as root would read the file and report no error.
            continue;
        }
        const ToolRun run = runTool({"-1", c.input, "-2", reads});
        EXPECT_EQ(run.status, 1) << c.input;
        EXPECT_EQ(run.err, expected) << c.input;
    }
}

} // namespace
