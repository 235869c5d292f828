// Read files as users have them: compressed, piped, damaged, or not read files at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ToolRunner.hpp"

namespace {

const std::string sorting = "sorting the reads\n";
const std::string oneRead = "\r\rprocessed 1 reads";

// Two records, as FASTQ, and the same reads in the other orientation as FASTA.
const std::string readsFastq = "@a\nAACG\n+\nIIII\n@b\nGATTACA\n+\nIIIIIII\n";
const std::string flippedFasta = ">b\nTGTAATC\n>a\nCGTT\n";

std::string failure(const std::string& message) {
    return "Exception : [" + message + "]\n" + usageLines();
}

TEST(Input, CompressedFilesAreRecognisedByTheirBytes) {
    struct Case {
        const char* name;
        const char* command; // turns plain.fq into the file named packed
    };
    const std::vector<Case> cases = {
        {"gzip", "gzip -c plain.fq > packed"},
        {"gzip members",
         "(head -c 20 plain.fq | gzip -c; tail -c +21 plain.fq | gzip -1 -c) > packed"},
        {"gzip empty member", "(gzip -c plain.fq; gzip -c < /dev/null) > packed"},
        {"bzip2", "bzip2 -c plain.fq > packed"},
        {"bzip2 streams",
         "(head -c 7 plain.fq | bzip2 -c; tail -c +8 plain.fq | bzip2 -c) > packed"},
        {"xz", "xz -c plain.fq > packed"},
        {"xz streams", "(head -c 9 plain.fq | xz -c; tail -c +10 plain.fq | xz -c) > packed"},
        {"zstd", "zstd -q -c plain.fq > packed"},
        {"zstd frames",
         "(head -c 3 plain.fq | zstd -q -c; tail -c +4 plain.fq | zstd -q -c) > packed"},
        // pzstd puts a skippable frame before each of its frames.
        {"pzstd", "pzstd -q -c plain.fq > packed"},
        {"zstd, then pzstd",
         "(head -c 3 plain.fq | zstd -q -c; tail -c +4 plain.fq | pzstd -q -c) > packed"},
        {"xz stream padding between and after streams",
         "(head -c 9 plain.fq | xz -c; head -c 8 /dev/zero; tail -c +10 plain.fq | xz -c; "
         "head -c 4 /dev/zero) > packed"},
        {"gzip, then zeros", "gzip -c plain.fq > packed && truncate -s +1001 packed"},
        {"gzip members, then zeros",
         "(head -c 20 plain.fq | gzip -c; tail -c +21 plain.fq | gzip -c) > packed && "
         "truncate -s +3 packed"},
        {"bgzf", "bgzip -c plain.fq > packed"},
        {"bgzf files one after another",
         "(head -c 20 plain.fq | bgzip -c; tail -c +21 plain.fq | bgzip -c) > packed"},
        {"bgzf, then a gzip member",
         "(head -c 20 plain.fq | bgzip -c; tail -c +21 plain.fq | gzip -c) > packed"},
        {"gzip, then bgzf",
         "(head -c 20 plain.fq | gzip -c; tail -c +21 plain.fq | bgzip -c) > packed"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.write("plain.fq", readsFastq);
        const std::string flipped = dir.write("flipped.fa", flippedFasta);
        shell("cd '" + dir.path("") + "' && " + c.command);
        const ToolRun run = runTool({"-1", dir.path("packed"), "-2", flipped});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting) << c.name;
    }
}

// bgzip's blocks hold 64 KiB of text each: these reads take some sixty, so that many are decoded
// at once where threads decode them, and a read crosses from one block into the next.
TEST(Input, BgzfAgreesWithItsTextOnThreadsAndThroughAPipe) {
    std::string fastqText;
    std::string samText = "@HD\tVN:1.6\n";
    std::string flipped;
    for (int i = 0; i < 40000; ++i) {
        const std::string read =
            "ACGTTGCAAGGCTTAACG" + std::to_string(i) + "ATCGATCGGATTACAGATTACA";
        std::string bases;
        for (const char c : read) {
            bases += c >= '0' && c <= '9' ? "ACGTACGTAC"[c - '0'] : c;
        }
        fastqText += "@r\n" + bases + "\n+\n" + std::string(bases.size(), 'I') + "\n";
        samText += "r\t4\t*\t0\t0\t*\t*\t0\t0\t" + bases + "\t*\n";
        std::string reverse;
        for (auto c = bases.rbegin(); c != bases.rend(); ++c) {
            reverse += *c == 'A' ? 'T' : *c == 'C' ? 'G' : *c == 'G' ? 'C' : 'A';
        }
        flipped = ">r\n" + reverse + "\n" + flipped;
    }
    struct Case {
        const char* name;
        const std::string& text;
        std::vector<std::string> options;
        bool pipe; // through a named pipe, else the file itself
    };
    const std::vector<Case> cases = {
        {"FASTQ on threads", fastqText, {"--threads", "4"}, false},
        {"SAM on threads", samText, {"--threads", "4"}, false},
        {"FASTQ on one thread", fastqText, {"--threads", "1"}, false},
        {"FASTQ through a pipe", fastqText, {"--threads", "4"}, true},
        {"SAM through a pipe", samText, {"--threads", "4"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string other = dir.write("other.fa", flipped);
        dir.write("text", c.text);
        shell("cd '" + dir.path("") + "' && bgzip -c text > packed");
        std::string input = dir.path("packed");
        std::thread writer;
        if (c.pipe) {
            input = dir.path("fifo");
            ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
            writer =
                std::thread([&] { shell("cat '" + dir.path("packed") + "' > '" + input + "'"); });
        }
        std::vector<std::string> args = {"-1",  input,       "-2",
                                         other, "--summary", dir.path("summary.json")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(args);
        if (writer.joinable()) {
            writer.join();
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(readFile(dir.path("summary.json")).find("\"compression\": \"bgzf\""),
                  std::string::npos);
    }
}

TEST(Input, CompressedTextMustStillBeFastaOrFastq) {
    ScratchDir dir;
    dir.write("plain.txt", "hello\n");
    shell("gzip -c '" + dir.path("plain.txt") + "' > '" + dir.path("text.gz") + "'");
    const ToolRun run = runTool({"-1", dir.path("text.gz"), "-2", dir.path("text.gz")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, failure("Unsupported format of '" + dir.path("text.gz") + "'"));
}

TEST(Input, DamagedCompressedDataIsAnErrorNamingTheFile) {
    std::string many;
    for (int i = 0; i < 20000; ++i) {
        many += "@r" + std::to_string(i) +
                "\nACGTTGCAAGGCTTAACGATCGATCGGA\n+\nIIIIIIIIIIIIIIIIIIIIIIIIIIII\n";
    }
    struct Case {
        const char* name;
        const char* command; // damages plain.fq into the file named bad
        const char* message; // what the report says, before the file's name
    };
    const std::vector<Case> cases = {
        {"gzip cut short", "gzip -c plain.fq | head -c 5000 > bad", "truncated gzip data in "},
        {"gzip trailer cut", "gzip -c plain.fq > z && head -c -4 z > bad",
         "truncated gzip data in "},
        {"gzip checksum",
         "gzip -c plain.fq > z && size=$(stat -c %s z) && head -c $((size-8)) z > bad && "
         "printf '\\001\\002\\003\\004' >> bad && tail -c 4 z >> bad",
         "damaged gzip data in "},
        {"gzip garbage after", "gzip -c plain.fq > bad && printf 'junk' >> bad", "gzip data in "},
        {"bzip2 cut short", "bzip2 -c plain.fq | head -c 3000 > bad", "truncated bzip2 data in "},
        {"xz cut short", "xz -c plain.fq | head -c 3000 > bad", "truncated xz data in "},
        // xz's stream padding is zero bytes in words of four; gzip takes zeros only at the end.
        {"xz padding of three bytes between streams",
         "(xz -c plain.fq; head -c 3 /dev/zero; xz -c < /dev/null) > bad", "damaged xz data in "},
        {"xz padding of three bytes at the end", "xz -c plain.fq > bad && truncate -s +3 bad",
         "truncated xz data in "},
        {"xz, padding, then garbage",
         "(xz -c plain.fq; head -c 4 /dev/zero; echo junk that is no xz stream) > bad",
         "damaged xz data in "},
        {"gzip, zeros, then garbage", "(gzip -c plain.fq; head -c 9 /dev/zero; echo junk) > bad",
         "damaged gzip data in "},
        {"gzip, zeros, then a member",
         "(gzip -c plain.fq; head -c 9 /dev/zero; gzip -c plain.fq) > bad",
         "damaged gzip data in "},
        {"zstd cut short", "zstd -q -c plain.fq | head -c 3000 > bad", "truncated zstd data in "},
        {"bgzf cut short", "bgzip -c plain.fq | head -c 5000 > bad", "truncated bgzf data in "},
        {"bgzf checksum",
         // The CRC of the first block: its size is in bytes 16 and 17, less one.
         "bgzip -c plain.fq > bad && end=$(od -An -tu2 -j16 -N2 bad) && "
         "printf '\\001\\002\\003\\004' | dd of=bad bs=1 seek=$((end - 7)) conv=notrunc "
         "status=none",
         "damaged bgzf data in "},
    };
    // BGZF is decoded on threads where there are some, else as gzip members: the report is one.
    for (const char* threads : {"4", "1"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on threads: " + threads);
            ScratchDir dir;
            dir.write("plain.fq", many);
            shell("cd '" + dir.path("") + "' && " + c.command);
            const std::string bad = dir.path("bad");
            const ToolRun run =
                runTool({"-1", dir.path("plain.fq"), "-2", bad, "--threads", threads});
            EXPECT_EQ(run.status, 1);
            // The first input is stopped wherever the second's failure finds it.
            const std::string report = failureReport(run.err);
            EXPECT_TRUE(progressCutShortThen(run.err, oneRead + sorting + oneRead, report))
                << run.err;
            EXPECT_NE(report.find(std::string(c.message) + "'" + bad + "'"), std::string::npos)
                << run.err;
        }
    }
}

// Compressed bytes are read ahead of their decoding a megabyte at a time, a few megabytes at
// most: a file of several megabytes goes through every block many times over, and members,
// empty ones, damage and the end of the file fall in blocks far from the first.
TEST(Input, CompressedFilesOfManyBlocksAreReadToTheirEnd) {
    std::vector<std::string> reads;
    for (std::uint64_t i = 0; i < 20000; ++i) {
        reads.push_back(randomBases(1000, i));
    }
    ScratchDir dir;
    const std::string plain = dir.write("plain.fa", fasta(reads));
    shell("cd '" + dir.path("") + "' && gzip -1 -c plain.fa > whole.gz");
    ASSERT_GT(readFile(dir.path("whole.gz")).size(), 5 * MiB);
    struct Case {
        const char* name;
        const char* command; // makes the file named packed from plain.fa and whole.gz
        const char* message; // what the report says, before the file's name; none: agreement
    };
    const std::vector<Case> cases = {
        {"one member", "cp whole.gz packed", nullptr},
        {"members of 1.3 MB of text, each followed by an empty one",
         "split -b 1300000 plain.fa part. && for p in part.*; do gzip -1 -c $p; "
         "gzip -c < /dev/null; done > packed",
         nullptr},
        {"cut short four megabytes in", "head -c 4200000 whole.gz > packed",
         "truncated gzip data in "},
        {"trailer cut", "head -c -3 whole.gz > packed", "truncated gzip data in "},
        {"damaged four megabytes in",
         "cp whole.gz packed && printf '\\377\\377\\377\\377' | dd of=packed bs=1 "
         "seek=4200000 conv=notrunc status=none",
         "gzip data in "},
        {"garbage after", "cp whole.gz packed && printf 'junk' >> packed", "gzip data in "},
        {"megabytes of zeros after", "cp whole.gz packed && truncate -s +3000001 packed", nullptr},
        {"garbage megabytes into the zeros after",
         "cp whole.gz packed && truncate -s +3000000 packed && printf 'junk' >> packed",
         "damaged gzip data in "},
        {"xz with megabytes of stream padding around an empty stream",
         "(xz -0 -c plain.fa; head -c 2000000 /dev/zero; xz -c < /dev/null; "
         "head -c 1200000 /dev/zero) > packed",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell("cd '" + dir.path("") + "' && rm -f part.* && " + c.command);
        const std::string packed = dir.path("packed");
        for (const std::vector<std::string>& mode :
             {std::vector<std::string>{}, std::vector<std::string>{"--digest"}}) {
            std::vector<std::string> args = {"-1", plain, "-2", packed};
            args.insert(args.end(), mode.begin(), mode.end());
            const ToolRun run = runTool(args);
            if (c.message == nullptr) {
                EXPECT_EQ(run.status, 0) << run.err;
            } else {
                EXPECT_EQ(run.status, 1);
                const std::string report = std::string(c.message) + "'" + packed + "'";
                EXPECT_NE(run.err.find(report), std::string::npos) << run.err;
            }
        }
    }
}

// A frame of a window larger than the decoder may take is sound data, not damage: the report
// says what it needs. Through a pipe, zstd keeps the window that --long asks for.
// A frame of `zstd --long=31` asks for a window of 2 GiB: it is read where the budget holds the
// window beside the reads, which then have that much less, and refused, saying so, where not.
TEST(Input, ZstdWindowIsTakenFromTheBudgetOrSaidToNeedMore) {
    ScratchDir dir;
    dir.write("plain.fq", readsFastq);
    const std::string flipped = dir.write("flipped.fa", flippedFasta);
    shell("cd '" + dir.path("") + "' && zstd -q --long=31 -c < plain.fq > long.zst" +
          " && zstd -q -c < plain.fq > short.zst && cat short.zst long.zst > later.zst");
    const std::string packed = dir.path("long.zst");
    ToolRun run = runTool({"-1", flipped, "-2", packed, "-m", "10G"});
    EXPECT_EQ(run.status, 0) << run.err;
    run = runTool({"-1", flipped, "-2", packed, "-m", "1G"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("zstd data in '" + packed +
                           "' needs a window of 2048 MiB, more than its input's share of the "
                           "memory budget (512 MiB) can give it beside the reads: a larger "
                           "--memory reads it"),
              std::string::npos)
        << run.err;
    // Only the first frame's window is known before the reads load: a later one beyond what
    // the decoder was given is said to need it.
    const std::string later = dir.path("later.zst");
    run = runTool({"-1", flipped, "-2", later, "-m", "1G"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("zstd data in '" + later +
                           "' needs a window of 2048 MiB, more memory than the decoder is allowed "
                           "(128 MiB)"),
              std::string::npos)
        << run.err;
}

TEST(Input, DamagedGzipMidStreamIsNeverAgreement) {
    // Flip one byte in the middle of the deflate data: whatever the decoder makes of it, the
    // answer may not be agreement.
    ScratchDir dir;
    std::string many;
    for (int i = 0; i < 5000; ++i) {
        many += ">r\nACGTTGCAAGGCTTAACGATCGATCGGATTACAGATTACA\n";
    }
    dir.write("plain.fa", many);
    shell("cd '" + dir.path("") +
          "' && gzip -c plain.fa > z && cp z bad && "
          "printf '\\377' | dd of=bad bs=1 seek=2000 conv=notrunc status=none");
    const ToolRun run = runTool({"-1", dir.path("plain.fa"), "-2", dir.path("bad")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("gzip data in '" + dir.path("bad") + "'"), std::string::npos) << run.err;
}

TEST(Input, MalformedFastqIsAnErrorWithTheRecordAndLine) {
    // More good records than one batch holds, some with empty lines between them.
    std::string good;
    int goodLines = 0;
    for (int i = 0; i < 5000; ++i) {
        good += i % 3 == 0 ? "@r\nACGT\n+\nIIII\n\n" : "@r\r\nACGT\r\n+\r\nIIII\r\n";
        goodLines += i % 3 == 0 ? 5 : 4;
    }
    struct Case {
        const char* name;
        std::string tail; // what follows the good records, or makes a file of its own
        int record;       // in the tail
        int line;         // in the tail
        std::string fault;
        std::string faultWithQualities; // where the qualities kept tell less
    };
    const std::vector<Case> cases = {
        {"too few qualities", "@r\nACGT\n+\nII\n@read\nACGT\n+\nIIII\n", 1, 4,
         "quality line is 2 bytes, the read 4", ""},
        // Quality lines may wrap and begin with '@': the next header makes up the count.
        {"too few qualities, made up by the next header", "@r\nACGT\n+\nII\n@s\nACGT\n+\nIIII\n", 2,
         6, "the header does not begin with '@'", ""},
        {"too few qualities at the end", "@r\nACGT\n+\nII\n", 1, 5,
         "the file ends after 2 of the read's 4 qualities", ""},
        {"too few qualities, then an empty line", "@r\nACGT\n+\nII\n\n", 1, 6,
         "the file ends after 2 of the read's 4 qualities", ""},
        {"too many qualities", "@r\nACGT\n+\nIIIIII\n@r\nACGT\n+\nIIII\n", 1, 4,
         "quality line is 6 bytes, the read 4", "quality line is more than 4 bytes, the read 4"},
        {"too many qualities over lines", "@r\nAC\nGT\n+\nIII\nIII\n", 1, 6,
         "quality lines are 6 bytes, the read 4",
         "quality lines are more than 4 bytes, the read 4"},
        // The record before the line that should have been a header is whole.
        {"missing header", "@r\nACGT\n+\nIIII\nACGT\n+\nIIII\n", 2, 5,
         "the header does not begin with '@'", ""},
        {"a FASTA header", "@r\nACGT\n+\nIIII\n>r\nACGT\n", 2, 5,
         "the header does not begin with '@'", ""},
        {"missing separator", "@r\nACGT\nIIII\n@s\nACGT\nIIII\n", 1, 7,
         "the file ends before the '+' line", ""},
        {"cut after the header", "@r\nACGT\n+\nIIII\n@r\n", 2, 6,
         "the file ends before the '+' line", ""},
        {"cut after the sequence", "@r\nACGT\n", 1, 3, "the file ends before the '+' line", ""},
        {"cut after the separator", "@r\nACGT\r\n+\r\n", 1, 4,
         "the file ends before the quality line", ""},
    };
    for (const auto& c : cases) {
        for (const bool first : {true, false}) {
            for (const bool qualities : {false, true}) {
                ScratchDir dir;
                const std::string bad = dir.write("bad.fq", first ? c.tail : good + c.tail);
                std::vector<std::string> args = {"-1", bad, "-2", bad};
                if (qualities) {
                    args.push_back("-q");
                }
                const ToolRun run = runTool(args);
                const int record = c.record + (first ? 0 : 5000);
                const int line = c.line + (first ? 0 : goodLines);
                const std::string& fault =
                    qualities && !c.faultWithQualities.empty() ? c.faultWithQualities : c.fault;
                EXPECT_EQ(run.status, 1) << c.name;
                // Progress is told once a batch of reads has been taken; both inputs fail alike,
                // and where the second does first, the first's progress stops where it was.
                const std::string progress = first ? "" : oneRead;
                EXPECT_TRUE(progressCutShortThen(
                    run.err, progress,
                    failure("malformed record " + std::to_string(record) + " in '" + bad +
                            "': line " + std::to_string(line) + ": " + fault)))
                    << c.name << (first ? ", first" : ", after others") << (qualities ? ", -q" : "")
                    << ": " << run.err;
            }
        }
    }
    // Empty lines count as lines; one that begins with CR and is more than a line end is where a
    // header should be.
    const std::vector<std::pair<std::string, int>> afterEmptyLines = {
        {"\n\r\nACGT\n+\nIIII\n", 3}, {"\n\rr\nACGT\n+\nIIII\n", 2}};
    for (const auto& [tail, line] : afterEmptyLines) {
        ScratchDir dir;
        const std::string bad = dir.write("bad.fq", good + tail);
        const ToolRun run = runTool({"-1", bad, "-2", bad});
        EXPECT_TRUE(progressCutShortThen(run.err, oneRead,
                                         failure("malformed record 5001 in '" + bad + "': line " +
                                                 std::to_string(goodLines + line) +
                                                 ": the header does not begin with '@'")))
            << run.err;
    }
}

// The same reads in the forms that writers and platforms give them must agree with one another
// and with their BAM, whatever the line ends, the wrapping and the empty lines.
TEST(Input, LineEndsWrappingAndEmptyLinesLeaveTheReadsAsTheyAre) {
    const std::vector<std::string> reads = {randomBases(150, 1), randomBases(31, 2), "",
                                            randomBases(1000, 3), "N"};
    // The reads written with the given line end, sequence and qualities wrapped at `width`
    // (0: not wrapped), with `gap` before the first record, between records and after the last.
    const auto write = [&](bool fastq, const std::string& end, std::size_t width,
                           const std::string& gap) {
        const auto wrapped = [&](const std::string& line) {
            std::string text;
            for (std::size_t at = 0; at < line.size(); at += width == 0 ? line.size() : width) {
                text += line.substr(at, width == 0 ? std::string::npos : width) + end;
            }
            return line.empty() ? end : text;
        };
        std::string text = gap;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            text += (fastq ? "@r" : ">r") + std::to_string(i) + " x" + end + wrapped(reads[i]);
            if (fastq) {
                text += "+" + end + wrapped(std::string(reads[i].size(), 'I'));
            }
            text += gap;
        }
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"FASTA, LF", write(false, "\n", 0, "")},
        {"FASTA, CRLF", write(false, "\r\n", 0, "")},
        {"FASTA, LF, wrapped", write(false, "\n", 60, "")},
        {"FASTA, CRLF, wrapped", write(false, "\r\n", 7, "")},
        {"FASTA, CRLF, wrapped, empty lines", write(false, "\r\n", 60, "\r\n\n\r\n")},
        {"FASTQ, LF", write(true, "\n", 0, "")},
        {"FASTQ, CRLF", write(true, "\r\n", 0, "")},
        {"FASTQ, LF, wrapped", write(true, "\n", 60, "")},
        {"FASTQ, CRLF, wrapped", write(true, "\r\n", 7, "")},
        {"FASTQ, LF, an empty line after each record", write(true, "\n", 0, "\n")},
        {"FASTQ, CRLF, empty lines", write(true, "\r\n", 60, "\r\n\n\r\n")},
        {"FASTQ, CRLF, its last CR ending the file",
         write(true, "\r\n", 0, "").substr(0, write(true, "\r\n", 0, "").size() - 1)},
        {"FASTA, its last CR ending the file", write(false, "\n", 0, "") + "\r"},
    };
    ScratchDir dir;
    const std::string first = dir.write("first.fa", cases.front().text);
    std::string sam;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        // SAM has no empty reads: the empty one stays out of the BAM and of its FASTA.
        if (!reads[i].empty()) {
            sam += "r" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + reads[i] + "\t*\r\n";
        }
    }
    dir.write("crlf.sam", sam);
    shell("cd '" + dir.path("") + "' && samtools view -b -o reads.bam crlf.sam");
    std::string withoutEmpty;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (!reads[i].empty()) {
            withoutEmpty += ">r\r\n" + reads[i] + "\r\n";
        }
    }
    const std::string noEmptyRead = dir.write("no-empty.fa", withoutEmpty);
    for (const std::string& alignment : {dir.path("reads.bam"), dir.path("crlf.sam")}) {
        const ToolRun run = runTool({"-1", noEmptyRead, "-2", alignment});
        EXPECT_EQ(run.status, 0) << alignment << ": " << run.err;
    }
    for (const auto& c : cases) {
        const std::string file = dir.write("reads", c.text);
        const ToolRun run = runTool({"-1", first, "-2", file});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting) << c.name;
    }
    // The line end of a file that is not all CRLF is still a line end: a CR only where there
    // is no LF after it stays a byte of the read.
    const std::string changed = dir.write("cr.fa", ">r\r\nAC\rGT\r\n");
    const std::string plain = dir.write("plain.fa", ">r\nACGT\n");
    const ToolRun run = runTool({"-1", changed, "-2", plain});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              oneRead + sorting + oneRead + sorting +
                  "files first differed at read 0\nfile 1 had: AC\rGT\nfile 2 had: ACGT\n");
}

// Decompressed text reaches the reader in blocks of 1 MiB: a line end whose CR closes one block
// and whose LF opens the next is still one line end.
TEST(Input, ACrlfLineEndAcrossTwoBlocksIsOneLineEnd) {
    const std::size_t block = std::size_t(1) << 20;
    std::string text = ">r\r\n";
    while (text.size() + 100 < block - 1) {
        text += randomBases(80, text.size()) + "\r\n";
    }
    text += randomBases(block - 1 - text.size(), 7) + "\r\nACGT\r\n>s\r\nAAAA\r\n";
    ASSERT_EQ(text.substr(block - 1, 2), "\r\n");
    std::string lf;
    for (const char c : text) {
        if (c != '\r') {
            lf += c;
        }
    }
    ScratchDir dir;
    dir.write("crlf.fa", text);
    shell("cd '" + dir.path("") + "' && gzip -c crlf.fa > crlf.fa.gz");
    const std::string plain = dir.write("lf.fa", lf);
    const ToolRun run = runTool({"-1", dir.path("crlf.fa.gz"), "-2", plain});
    EXPECT_EQ(run.status, 0) << run.err;
}

// A text whose lines end in CR alone (old Mac files) is one line: as FASTA it would be one
// record without bases, so that any two such files would agree. It is refused instead.
TEST(Input, TextWhoseLinesEndInCrAloneIsRefused) {
    ScratchDir dir;
    const std::string good = dir.write("good.fa", ">r1\nACGTACGT\n>r2\nTTTT\n");
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> options;
    };
    const std::string fasta = ">r1\rACGTACGT\r>r2\rTTTT\r";
    const std::vector<Case> cases = {
        {"FASTA", fasta, {}},
        {"FASTA, with names", fasta, {"--names"}},
        {"FASTA, a header longer than a block", ">" + std::string(3 << 20, 'n') + fasta, {}},
        {"FASTQ", "@r1\rACGT\r+\rIIII\r@r2\rTTTT\r+\rIIII\r", {}},
    };
    for (const Case& c : cases) {
        const std::string file = dir.write("mac.txt", c.text);
        std::vector<std::string> arguments = {"-1", file, "-2", good};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.err.find("malformed record 1 in '" + file + "'" +
                               ": line 1: a carriage return (CR) inside the line"),
                  std::string::npos)
            << c.name << ": " << run.err;
    }
}

TEST(Input, EmptyLinesOnlyAreNoReads) {
    ScratchDir dir;
    const std::string blank = dir.write("blank.fq", "\n\r\n\n");
    const std::string empty = dir.write("empty.fa", "");
    const ToolRun run = runTool({"-1", blank, "-2", empty});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, sorting + sorting);
}

TEST(Input, NotAReadFile) {
    ScratchDir dir;
    const std::string good = dir.write("good.fa", ">r\nACGT\n");
    // The first line that is not empty decides, and a CR that is not a line end is not empty.
    for (const std::string notes : {"ACGT\n", "\n\r\nACGT\n>r\nACGT\n", "\r\r\n>r\nACGT\n"}) {
        const std::string text = dir.write("notes.txt", notes);
        const ToolRun run = runTool({"-1", text, "-2", good});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, failure("Unsupported format of '" + text + "'"));
    }
    // Both inputs are opened before either is read.
    const ToolRun run = runTool({"-1", good, "-2", dir.path("")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, failure("Can't open file '" + dir.path("") + "': Is a directory"));
}

TEST(Input, EmptyFilesAgree) {
    ScratchDir dir;
    const std::string empty = dir.write("empty.fq", "");
    const ToolRun run = runTool({"-1", empty, "-2", empty});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, sorting + sorting);
}

TEST(Input, StandardInputAndNamedPipesAreReadOnce) {
    ScratchDir dir;
    const std::string flipped = dir.write("flipped.fa", flippedFasta);
    const std::string reads = dir.write("reads.fq", readsFastq);
    shell("gzip -c '" + reads + "' > '" + dir.path("reads.fq.gz") + "'");

    ToolRun run = runTool({"-1", "/dev/stdin", "-2", flipped}, dir.path("reads.fq.gz"));
    EXPECT_EQ(run.status, 0) << run.err;

    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { shell("cat '" + dir.path("reads.fq.gz") + "' > '" + fifo + "'"); });
    run = runTool({"-1", flipped, "-2", fifo});
    writer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, oneRead + sorting + oneRead + sorting);

    // One pipe named by both inputs could be read by one of them only: whatever its names, that
    // is the error of "-1 - -2 -". A regular file behind standard input is read twice.
    const std::string errors = dir.path("errors");
    const std::string stdinTwice =
        "Exception : [options '--input1' and '--input2' cannot both be standard input ('-')]. "
        "Exiting.\n";
    for (const char* names : {"-1 /dev/stdin -2 /dev/stdin", "-1 - -2 /dev/stdin",
                              "-1 /proc/self/fd/0 -2 -", "-1 - -2 -"}) {
        const int status = std::system(
            ("cat '" + reads + "' | '" + toolPath() + "' " + names + " 2> '" + errors + "'")
                .c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1) << names;
        EXPECT_EQ(readFile(errors), stdinTwice) << names;
    }
    run = runTool({"-1", fifo, "-2", fifo});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Exception : [options '--input1' and '--input2' cannot both read one "
                       "stream, which can be read only once: '" +
                           fifo + "' and '" + fifo + "']. Exiting.\n");
    ToolSettings fromFile;
    fromFile.stdinPath = reads;
    EXPECT_EQ(runTool({"-1", "-", "-2", "/dev/stdin"}, fromFile).status, 0);
}

TEST(Input, DashIsStandardInputInEitherPosition) {
    ScratchDir dir;
    const std::string flipped = dir.write("flipped.fa", flippedFasta);
    const std::string reads = dir.write("reads.fq", readsFastq);
    shell("gzip -c '" + reads + "' > '" + dir.path("reads.fq.gz") + "'");
    const std::string agreement = oneRead + sorting + oneRead + sorting;
    for (const std::string& input : {reads, dir.path("reads.fq.gz")}) {
        ToolRun run = runTool({"-1", "-", "-2", flipped}, input);
        EXPECT_EQ(run.status, 0) << input << ": " << run.err;
        EXPECT_EQ(run.err, agreement) << input;
        run = runTool({"--input1", flipped, "--input2=-"}, input);
        EXPECT_EQ(run.status, 0) << input << ": " << run.err;
        EXPECT_EQ(run.err, agreement) << input;
    }
    // The file that standard input comes from is an input, which a listing may not overwrite.
    const ToolRun listing = runTool({"-1", "-", "-2", flipped, "-d", reads}, reads);
    EXPECT_EQ(listing.status, 1);
    EXPECT_EQ(listing.err, "Exception : [the file of option '--differences' is an input file: '" +
                               reads + "']. Exiting.\n");
    EXPECT_EQ(readFile(reads), readsFastq);

    // Messages about standard input name it as it was given.
    const std::string bad = dir.write("bad.fq", "@r\nACGT\n+\nII\n");
    const ToolRun run = runTool({"-1", flipped, "-2", "-"}, bad);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(asExpectedOrCutShort(
        run.err, oneRead + sorting +
                     failure("malformed record 1 in '-': line 5: the file ends after 2 "
                             "of the read's 4 qualities")))
        << run.err;

    // A file named '-' is ./-, which the shell's working directory decides.
    dir.write("-", readsFastq);
    const std::string errors = dir.path("errors");
    const int status = std::system(("cd '" + dir.path("") + "' && '" + toolPath() +
                                    "' -1 ./- -2 flipped.fa < /dev/null 2> '" + errors + "'")
                                       .c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(errors);
}

TEST(Input, RecordDetails) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        int status;
    };
    const std::vector<Case> cases = {
        {"multi-line fasta", ">r\nAC\nGT\nTT\n", ">s\nAAACGT\n", 0},
        {"multi-line fastq", "@r\nAC\nGT\n+\nII\nII\n", ">s\nACGT\n", 0},
        {"no final line break", "@r\nACGT\n+\nIIII", ">s\nACGT", 0},
        {"quality starting with @", "@r\nACGT\n+\n@III\n@s\nAAAA\n+\nIIII\n",
         ">a\nTTTT\n>b\nACGT\n", 0},
        {"NUL bytes are letters", std::string(">r\nAC\0GT\n", 9), ">r\nACGT\n", 1},
        {"fasta headers only", ">a\n>b\n>c\n", ">x\n\n>y\n>z\n", 0},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string a = dir.write("a", c.first);
        const std::string b = dir.write("b", c.second);
        const ToolRun run = runTool({"-1", a, "-2", b});
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    }
}

} // namespace
