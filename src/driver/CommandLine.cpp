/*
 * Turns the words of the command line into one RunRequest, then refuses combinations that cannot
 * work. Parsing rewrites a few words, takes the summary request in a first, tolerant pass, and
 * only then parses strictly; Boost writes the values into an OptionTargets, from which the request
 * is filled. The checks run on the finished request, and the first that fails throws. Both steps
 * also change the caller's SummaryRequest, which outlives an exception, so its state is settled
 * before the throw.
 */
#include "driver/CommandLine.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "base/FileErrors.hpp"
#include "driver/FileIdentity.hpp"
#include "driver/InputPair.hpp"
#include "driver/OptionValues.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReferenceForDecoding.hpp"
#include "readset/MemoryBudget.hpp"

namespace po = boost::program_options;

namespace {

// The values that Boost.Program_options writes to as it parses.
struct OptionTargets {
    std::vector<std::string> input1;
    std::vector<std::string> input2;
    MemorySize memory;
    // No default is registered with the option, so this value stands when --temp-dir is not given,
    // and requestOf copies it without a test.
    std::string tempDir = defaultTempDir();
    std::string differences;
    std::string reference;
    ThreadCount threads;
    RecordFields fields;
    TagList tags;
    std::string summary;
    bool why = false;
    bool quiet = false;
};

// The description keeps pointers to the fields of `targets`, and po::notify writes through them
// later, so `targets` must stay in place until then; the same holds for furtherOptions.
po::options_description mainOptions(OptionTargets& targets) {
    po::options_description description("canonicalize options", 80, 40);
    po::options_description_easy_init addOption = description.add_options();
    addOption("version,v", "accepted, has no effect");
    addOption("help,h", "print help message");
    // Every word up to the next option is a file of the input.
    addOption("input1,1", po::value<std::vector<std::string>>(&targets.input1)->multitoken(),
              "input 1: one file or more");
    addOption("input2,2", po::value<std::vector<std::string>>(&targets.input2)->multitoken(),
              "input 2: one file or more");
    return description;
}

// A description of its own, so that the columns of the first stay as they are.
po::options_description furtherOptions(OptionTargets& targets) {
    po::options_description further("further options", 80, 40);
    // A bool_switch has false as its default, so its key is counted even when the option is
    // absent: read its target, not its count. The options that take a value have no default here,
    // so their count tells whether they were given.
    further.add_options()("memory,m", po::value<MemorySize>(&targets.memory)->value_name("SIZE"),
                          "memory for the reads, e.g. 512M, 1.5G or 4GiB (K, M, G, T: powers of "
                          "1024; at least 8M; default: half of what is available)")(
        "temp-dir,T", po::value<std::string>(&targets.tempDir)->value_name("DIR"),
        "where sorted runs go (default: $TMPDIR, else /tmp)")(
        "differences,d", po::value<std::string>(&targets.differences)->value_name("FILE"),
        "list the reads whose counts differ in FILE (- for standard output)")(
        "why", po::bool_switch(&targets.why),
        "when the files differ, say why: class every read whose counts differ (copies, trimmed, "
        "masked, edited, qualities, names, mates, missing ...); with -d, in the listing too")(
        "reference,r", po::value<std::string>(&targets.reference)->value_name("FASTA"),
        "the reference of CRAM input")("qualities,q", po::bool_switch(&targets.fields.qualities),
                                       "compare each read with its qualities: both files must "
                                       "hold the same reads with the same qualities")(
        "names,n", po::bool_switch(&targets.fields.names),
        "compare each read with its name and its mate number (1, 2 or none)")(
        "as-sequenced", po::bool_switch(&targets.fields.asSequenced),
        "compare reads as sequenced, not in their canonical form: a read aligned to the reverse "
        "strand is turned back, and a read differs from its reverse complement")(
        "ignore-case", po::bool_switch(&targets.fields.ignoreCase),
        "compare bases upper-cased: a soft-masked (lower-case) base is the base it masks")(
        "tags", po::value<TagList>(&targets.tags)->value_name("LIST"),
        "compare each read with the tags of LIST, comma-separated, e.g. BC,RX (RG: its read "
        "group); alone: BC,BZ,CB,CR,CY,MI,OX,QT,QX,RX, the barcodes and UMIs")(
        "read-groups", po::bool_switch(&targets.fields.readGroups),
        "compare each read with its read group (RG) and summarise each group")(
        "summary", po::value<std::string>(&targets.summary)->value_name("FILE"),
        "write the result of the run to FILE as JSON (- for standard output; MultiQC content "
        "for *_mqc.json)")("threads,t", po::value<ThreadCount>(&targets.threads)->value_name("N"),
                           "threads to work with, at most the CPUs the process may use (the "
                           "default)")(
        "digest,s", "write the digest line of each input to standard output and, with two, "
                    "compare their digests (nothing is sorted)")(
        "quiet,Q", po::bool_switch(&targets.quiet), "show no progress on standard error");
    return further;
}

// The --summary file and the input paths as the command line gives them, before the values are
// checked and past options it does not know, so that a faulty command line is summarised too.
// One too faulty even for that (--summary without its file) is left to the parse that reports it.
void takeSummaryRequest(const std::vector<std::string>& words, const po::options_description& all,
                        SummaryRequest& request) {
    po::parsed_options parsed(&all);
    try {
        parsed = po::command_line_parser(words).options(all).allow_unregistered().run();
    } catch (const po::error&) {
        return;
    }
    for (const po::option& option : parsed.options) {
        if (option.string_key == "input1") {
            request.inputPaths[0] = option.value;
        } else if (option.string_key == "input2") {
            request.inputPaths[1] = option.value;
        } else if (option.string_key == "summary" && !request.wanted && option.value.size() == 1) {
            // The first --summary wins: "--summary a --summary b" leaves the path at "a", as
            // `wanted` is set by then, and storing the options later throws for the repetition.
            request.wanted = true;
            request.path = option.value.front();
        }
    }
}

// Must run after po::notify: until then the targets hold only their initial values.
RunRequest requestOf(const OptionTargets& targets, const po::variables_map& options) {
    RunRequest request;
    // An input not given is the empty name, which fails to open.
    request.inputs[0] = targets.input1.empty() ? std::vector<std::string>{""} : targets.input1;
    // A digest of one input gets the empty name here too; twoInputs tells that it is not to be
    // read.
    request.inputs[1] = targets.input2.empty() ? std::vector<std::string>{""} : targets.input2;
    request.digestWanted = options.count("digest") != 0;
    // Only --digest makes the second input optional: "-s -1 a" gives false, "-s -1 a -2 b" true,
    // and "-1 a" alone true, so the missing input fails to open.
    request.twoInputs = !request.digestWanted || options.count("input2") != 0;
    if (options.count("differences") != 0) {
        request.listing = targets.differences;
    }
    request.diagnosisWanted = targets.why;
    request.quiet = targets.quiet;
    if (options.count("memory") != 0) {
        request.memory = targets.memory.bytes;
    }
    if (options.count("threads") != 0) {
        request.threads = targets.threads.threads;
    }
    request.tempDir = targets.tempDir;
    if (options.count("reference") != 0) {
        request.reference = targets.reference;
    }
    request.fields = targets.fields;
    if (options.count("tags") != 0) {
        // std::copy overwrites elements that the destination already has and does not lengthen it,
        // so tagCount tells how many of them are in use.
        std::copy(targets.tags.tags.begin(), targets.tags.tags.end(), request.fields.tags.begin());
        request.fields.tagCount = targets.tags.tags.size();
        request.fields.readGroups = request.fields.readGroups || targets.tags.readGroups;
    }
    return request;
}

po::error conflict(const char* first, const char* second, const std::string& why) {
    return po::error(errorText("options ", quoted(first), " and ", quoted(second), why));
}

po::error inputFile(const char* option, const std::string& file) {
    return po::error(
        errorText("the file of option ", quoted(option), " is an input file: ", quoted(file)));
}

po::error referenceFile(const char* option, const std::string& file) {
    return po::error(
        errorText("the file of option ", quoted(option), " is the reference: ", quoted(file)));
}

// Goes by sameFile, not by spelling, so an output given as "./a.fq" or through a link is
// recognised as the input "a.fq".
bool isInput(const std::string& file, const RunRequest& request) {
    for (const std::vector<std::string>& input : request.inputs) {
        for (const std::string& path : input) {
            if (sameFile(file, path)) {
                return true;
            }
        }
    }
    return false;
}

// Counts the exact name only. Another name for the same stream, such as /dev/stdin, is found
// between the two inputs by shareOneTimeStream.
std::size_t standardInputs(const std::vector<std::string>& input) {
    return static_cast<std::size_t>(std::count(input.begin(), input.end(), standardInput));
}

// A value of its own for each file, the option's value being a list, would take an input
// option given twice for more files of the input; it stays the error that it was.
void refuseRepeatedInputs(const po::parsed_options& parsed) {
    for (const char* key : {"input1", "input2"}) {
        // Each use of an option is one entry of parsed.options, however many files it names: "-1 a
        // b" counts once, "-1 a -1 b" twice.
        const auto given =
            std::count_if(parsed.options.begin(), parsed.options.end(),
                          [key](const po::option& option) { return option.string_key == key; });
        if (given > 1) {
            throw po::error(errorText("option ", quoted("--" + std::string(key)),
                                      " cannot be specified more than once"));
        }
    }
}

// The words of the command line as the option parser is to take them. A negative number after
// -m or --memory is joined to it: the parser would take "-1" for the option --input1 and report
// the size as missing, where it is a size given wrong. --tags alone, at the end or before
// another option, stands for the default list. "--tags=" is split into "--tags" and an empty
// list, which its check reports as one, where the parser would report a syntax error.
std::vector<std::string> wordsOf(int argc, char* argv[]) {
    std::vector<std::string> words(argv + 1, argv + argc);
    // The size is read anew on each turn, as the branches below shorten or lengthen the list.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool last = i + 1 == words.size();
        const std::string next = last ? std::string() : words[i + 1];
        // Only a minus sign with a digit behind it counts: "-1" and "-5G" do, "-t" does not, so
        // "-m -t 4" reaches the parser unchanged.
        const bool negative = next.size() > 1 && next[0] == '-' && next[1] >= '0' && next[1] <= '9';
        if ((words[i] == "-m" || words[i] == "--memory") && negative) {
            words[i] = "--memory=" + next;
            // Without this the parser would meet the number again as an option. "-m", "-1", "-s"
            // becomes "--memory=-1", "-s", and the loop goes on with "-s".
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else if (words[i] == "--tags" && (last || (!next.empty() && next[0] == '-'))) {
            // "--tags -s" gets the default list, "--tags BC" keeps its own. An empty next word is
            // a list given empty, and is left for the check of the value.
            words[i] = std::string("--tags=") + defaultTags;
        } else if (words[i] == "--tags=") {
            words[i] = "--tags";
            // The loop goes on with the inserted empty word, which matches no branch; the "--tags"
            // just written is not looked at again.
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
        }
    }
    return words;
}

} // namespace

bool parseCommandLine(int argc, char* argv[], RunRequest& request, SummaryRequest& summary) {
    OptionTargets targets;
    const po::options_description description = mainOptions(targets);
    const po::options_description further = furtherOptions(targets);
    po::options_description all;
    all.add(description).add(further);
    const std::vector<std::string> words = wordsOf(argc, argv);
    // Ahead of the strict parse, which throws for an unknown option: "--summary s.json --bogus"
    // still leaves its path in `summary`.
    takeSummaryRequest(words, all, summary);
    const po::parsed_options parsed = po::command_line_parser(words).options(all).run();
    refuseRepeatedInputs(parsed);
    po::variables_map options;
    // Converts the values and throws for a faulty one; nothing reaches `targets` before
    // po::notify.
    po::store(parsed, options);
    // Tested after the strict parse, so "--help --bogus" throws and shows no help.
    if (options.count("help") != 0) {
        summary.wanted = false; // help is no run
        std::cerr << "\nCompare Canonical\n=================\n"
                  << "\n"
                  << description << "\n"
                  << further << "\n";
        return false;
    }
    po::notify(options);
    request = requestOf(targets, options);
    return true;
}

// The first conflict found is the one reported, so the order of the tests decides the message.
// Where the summary itself is at fault, `wanted` is cleared before the throw, or the request would
// still ask for that file afterwards.
void checkRequest(const RunRequest& request, SummaryRequest& summary) {
    if (request.digestWanted && request.listing) {
        throw conflict("--digest", "--differences", " cannot be combined: a digest lists no reads");
    }
    if (request.digestWanted && request.diagnosisWanted) {
        throw conflict("--digest", "--why", " cannot be combined: a digest keeps no reads");
    }
    if (request.digestWanted && summary.wanted && summary.path == "-") {
        summary.wanted = false;
        throw conflict("--digest", "--summary",
                       errorText(" cannot both write to standard output (", quoted("-"), ")"));
    }
    std::string firstStream;
    std::string secondStream;
    // Both inputs naming standard input is settled by name. Otherwise a shared stream is looked
    // for, and the last test asks whether it is standard input under another name, such as
    // /dev/stdin. An input not given is the empty name, which shares nothing.
    if ((standardInputs(request.inputs[0]) > 0 && standardInputs(request.inputs[1]) > 0) ||
        (shareOneTimeStream(request.inputs[0], request.inputs[1], firstStream, secondStream) &&
         sameOneTimeStream(firstStream, standardInput))) {
        throw conflict("--input1", "--input2",
                       errorText(" cannot both be standard input (", quoted(standardInput), ")"));
    }
    // Filled only by the search above, and standard input is already dealt with, so this is
    // another stream, such as one named pipe given to both inputs.
    if (!firstStream.empty()) {
        throw conflict("--input1", "--input2",
                       errorText(" cannot both read one stream, which can be read only once: ",
                                 quoted(firstStream), " and ", quoted(secondStream)));
    }
    const std::array<const char*, 2> options = {"--input1", "--input2"};
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (standardInputs(request.inputs[i]) > 1) {
            throw po::error(errorText("option ", quoted(options[i]), " names standard input (",
                                      quoted(standardInput), ") twice: it can be read once"));
        }
    }
    // "-" is standard output here and has to be excluded first: an input named "-" would otherwise
    // match it by name.
    if (request.listing && *request.listing != "-" && isInput(*request.listing, request)) {
        throw inputFile("--differences", *request.listing);
    }
    if (summary.wanted && summary.path != "-" && isInput(summary.path, request)) {
        summary.wanted = false; // a summary there would destroy what it describes
        throw inputFile("--summary", summary.path);
    }
    // Writing the listing would destroy the reference. A file that is both an input and the
    // reference has already been reported as an input.
    if (request.reference && request.listing && *request.listing != "-" &&
        sameFile(*request.listing, *request.reference)) {
        throw referenceFile("--differences", *request.listing);
    }
    if (request.reference && summary.wanted && summary.path != "-" &&
        sameFile(summary.path, *request.reference)) {
        summary.wanted = false;
        throw referenceFile("--summary", summary.path);
    }
    // No exception for "-" here: two outputs both named "-" are equal by name and would mix on
    // standard output.
    if (summary.wanted && request.listing && sameFile(summary.path, *request.listing)) {
        summary.wanted = false;
        throw conflict("--summary", "--differences",
                       errorText(" name one file: ", quoted(*request.listing)));
    }
    // Last, so that a conflict between options is reported even when the reference cannot be
    // opened.
    if (request.reference) {
        checkReference(*request.reference);
    }
}
