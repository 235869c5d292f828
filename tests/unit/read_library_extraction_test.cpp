/*
 * Checks how parsed command-line options become a list of read libraries, and what the extraction
 * leaves behind in the options and on std::cerr. Arguments go through Boost's parser against one
 * of two option descriptions, and the extraction then reads and rewrites the resulting
 * occurrences. A table covers the grouping, order and dropping of libraries; the later tests cover
 * stored codes, unknown codes and declarations with several codes or none. The capture of
 * std::cerr has to exist before the extraction runs, because the count line is compared as exact
 * text.
 */
#include "drisk/DriskUtils.hpp"

#include <boost/program_options.hpp>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace po = boost::program_options;

namespace {

using Strings = std::vector<std::string>;
using Fields = std::tuple<int, int, int>;

// Plain integers in a tuple can be compared in one step, and GoogleTest prints them when they
// differ.
Fields fields(const LibraryFormat& format) {
    return {static_cast<int>(format.type), static_cast<int>(format.orientation),
            static_cast<int>(format.strandedness)};
}

// The two default formats are expected for files that have no declaration of their own kind before
// them; a declared U gives the same fields as defaultSingle.
const LibraryFormat defaultPaired(ReadType::PAIRED_END, ReadOrientation::INWARD,
                                  ReadStrandedness::UNSTRANDED);
const LibraryFormat defaultSingle(ReadType::SINGLE_END, ReadOrientation::NONE,
                                  ReadStrandedness::UNSTRANDED);

// Multitoken and zero tokens together let a file option carry no files, one or several, which the
// table uses to replace a list and to empty it.
void addFileOptions(po::options_description& description) {
    description.add_options()("mates1", po::value<Strings>()->multitoken()->zero_tokens(),
                              "")("mates2", po::value<Strings>()->multitoken()->zero_tokens(), "")(
        "unmated_reads", po::value<Strings>()->multitoken()->zero_tokens(),
        "")("threads", po::value<int>(), "");
}

// How a caller is expected to declare the options: one code per declaration.
const po::options_description& usualOptions() {
    // Parsed options keep a pointer to their description, so it is a static that outlives them,
    // built once on the first call.
    static const po::options_description description = [] {
        po::options_description d;
        d.add_options()("libtype", po::value<std::string>(), "");
        addFileOptions(d);
        return d;
    }();
    return description;
}

// A laxer caller whose declarations may carry any number of codes, none included.
const po::options_description& laxOptions() {
    static const po::options_description description = [] {
        po::options_description d;
        d.add_options()("libtype", po::value<Strings>()->multitoken()->zero_tokens(), "");
        addFileOptions(d);
        return d;
    }();
    return description;
}

po::parsed_options parse(const Strings& args,
                         const po::options_description& description = usualOptions()) {
    // Nothing is stored into a variables map, so the occurrences keep their command-line order and
    // a repeated option stays as separate entries.
    return po::command_line_parser(args).options(description).run();
}

// Redirects std::cerr for its lifetime.
class CerrCapture {
public:
    CerrCapture() : saved(std::cerr.rdbuf(captured.rdbuf())) {}
    // The old buffer goes back before the member stream is destroyed; otherwise std::cerr would be
    // left pointing at a dead buffer.
    ~CerrCapture() { std::cerr.rdbuf(saved); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;
    std::string text() const { return captured.str(); }

private:
    // Declared before saved because members are initialized in this order, and the initializer of
    // saved already hands this stream's buffer to std::cerr.
    std::ostringstream captured;
    std::streambuf* saved;
};

struct Expected {
    LibraryFormat format;
    // Unpaired files come first in the braces, so {defaultSingle, {"x"}, {}, {}} means one unmated
    // file and no mates.
    Strings unmated, mates1, mates2;
};

struct Case {
    const char* name;
    Strings args;
    std::vector<Expected> libraries;
    std::string line;
};

void expectLibraries(const std::vector<ReadLibrary>& actual,
                     const std::vector<Expected>& expected) {
    // On different sizes ASSERT_EQ leaves this function only, which keeps the loop from indexing
    // past the shorter list; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("library " + std::to_string(i));
        EXPECT_EQ(fields(actual[i].format), fields(expected[i].format));
        EXPECT_EQ(actual[i].unmatedFiles, expected[i].unmated);
        EXPECT_EQ(actual[i].mates1Files, expected[i].mates1);
        EXPECT_EQ(actual[i].mates2Files, expected[i].mates2);
        EXPECT_EQ(actual[i].counters.size(), 40u);
    }
}

const LibraryFormat isf(ReadType::PAIRED_END, ReadOrientation::INWARD,
                        ReadStrandedness::SENSE_ANTISENSE);
const LibraryFormat isr(ReadType::PAIRED_END, ReadOrientation::INWARD,
                        ReadStrandedness::ANTISENSE_SENSE);
const LibraryFormat ou(ReadType::PAIRED_END, ReadOrientation::OUTWARD,
                       ReadStrandedness::UNSTRANDED);
const LibraryFormat mu(ReadType::PAIRED_END, ReadOrientation::MATCHING,
                       ReadStrandedness::UNSTRANDED);
const LibraryFormat sf(ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::SENSE);
const LibraryFormat sr(ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::ANTISENSE);

// Zero takes the singular wording like one; from two on the tests expect "there are N libs".
const std::string none = "there is 0 lib\n";
const std::string one = "there is 1 lib\n";

// In the longest case, e comes before any single-end declaration and lands in a default library, f
// goes to SR, a and b to ISR, c and d to OU. SF has no files and MU only first mates, so both are
// dropped, which leaves the libraries of e and f, then ISR and OU, and a count of 4.
TEST(ReadLibraryExtraction, GroupsFilesIntoCompleteLibraries) {
    const Case cases[] = {
        {"empty command line", {}, {}, none},
        {"only unrelated options", {"--threads", "4"}, {}, none},
        {"unpaired files without a declaration",
         {"--unmated_reads", "x"},
         {{defaultSingle, {"x"}, {}, {}}},
         one},
        {"first mates only", {"--mates1", "x"}, {}, none},
        {"mates without a declaration",
         {"--mates1", "x", "--mates2", "y"},
         {{defaultPaired, {}, {"x"}, {"y"}}},
         one},
        {"file options go to the latest library of their own kind",
         {"--libtype", "ISF", "--mates1", "x", "--libtype", "U", "--mates2", "y", "--unmated_reads",
          "z"},
         {{defaultSingle, {"z"}, {}, {}}, {isf, {}, {"x"}, {"y"}}},
         "there are 2 libs\n"},
        {"mates after a single-end declaration reach the default paired library",
         {"--libtype", "SF", "--mates1", "x", "--mates2", "y"},
         {{defaultPaired, {}, {"x"}, {"y"}}},
         one},
        {"lower-case code",
         {"--libtype", "isf", "--mates1", "x", "--mates2", "y"},
         {{isf, {}, {"x"}, {"y"}}},
         one},
        {"mate lists of different lengths",
         {"--mates1", "a", "b", "--mates2", "c", "d", "e"},
         {{defaultPaired, {}, {"a", "b"}, {"c", "d", "e"}}},
         one},
        {"a repeated file option keeps its last values",
         {"--mates1", "x", "--mates1", "y", "--mates2", "z"},
         {{defaultPaired, {}, {"y"}, {"z"}}},
         one},
        {"a file option without values empties its list",
         {"--mates1", "x", "--mates2", "y", "--mates2"},
         {},
         none},
        {"values are taken as they stand",
         {"--unmated_reads", " x, y ", "--libtype", "MU", "--mates1", "", "--mates2", "a b"},
         {{defaultSingle, {" x, y "}, {}, {}}, {mu, {}, {""}, {"a b"}}},
         "there are 2 libs\n"},
        {"single-end libraries first, each kind in declaration order, incomplete ones dropped",
         {"--libtype",       "ISR", "--mates1",  "a",  "--mates2",        "b",  "--libtype", "OU",
          "--mates2",        "d",   "--mates1",  "c",  "--unmated_reads", "e",  "--libtype", "SR",
          "--unmated_reads", "f",   "--libtype", "SF", "--libtype",       "MU", "--mates1",  "g"},
         {{defaultSingle, {"e"}, {}, {}},
          {sr, {"f"}, {}, {}},
          {isr, {}, {"a"}, {"b"}},
          {ou, {}, {"c"}, {"d"}}},
         "there are 4 libs\n"},
        {"a declaration without files leaves earlier files where they were",
         {"--libtype", "SF", "--unmated_reads", "x", "--libtype", "SR"},
         {{sf, {"x"}, {}, {}}},
         one},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        po::parsed_options options = parse(c.args);
        CerrCapture cerr;
        const std::vector<ReadLibrary> libraries = drisk::utils::extractReadLibraries(options);
        expectLibraries(libraries, c.libraries);
        EXPECT_EQ(cerr.text(), c.line);
    }
}

// The stored value of every libtype occurrence, in command-line order.
Strings storedCodes(const po::parsed_options& options) {
    Strings codes;
    for (const auto& occurrence : options.options) {
        if (occurrence.string_key == "libtype") {
            // A lax occurrence can hold several values or none, so it adds that many entries, not
            // always one.
            codes.insert(codes.end(), occurrence.value.begin(), occurrence.value.end());
        }
    }
    return codes;
}

// Neither declaration has files, so neither makes a library, yet both codes are rewritten in
// place.
TEST(ReadLibraryExtraction, LeavesTheCodesUpperCasedInTheParsedOptions) {
    po::parsed_options options = parse({"--libtype", "msF", "--libtype", "sr"});
    CerrCapture cerr;
    drisk::utils::extractReadLibraries(options);
    EXPECT_EQ(storedCodes(options), (Strings{"MSF", "SR"}));
}

// A complete ISF library precedes the bad code, so the silent std::cerr shows that the failure
// comes before the count is reported. Both codes are already upper-cased in the options by then,
// and the message quotes the rewritten one.
TEST(ReadLibraryExtraction, UnknownCodeThrowsWithoutTheCountLine) {
    po::parsed_options options =
        parse({"--libtype", "isf", "--mates1", "x", "--mates2", "y", "--libtype", "xyz"});
    CerrCapture cerr;
    try {
        drisk::utils::extractReadLibraries(options);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "unknown library format string : XYZ");
    }
    EXPECT_EQ(cerr.text(), "");
    EXPECT_EQ(storedCodes(options), (Strings{"ISF", "XYZ"}));
}

// If the second code counted, z would go to an SF library; it lands in the default single-end one
// instead, and sf keeps its lower case.
TEST(ReadLibraryExtraction, OnlyTheFirstCodeOfADeclarationCounts) {
    po::parsed_options options =
        parse({"--libtype", "isf", "sf", "--unmated_reads", "z", "--mates1", "x", "--mates2", "y"},
              laxOptions());
    CerrCapture cerr;
    const std::vector<ReadLibrary> libraries = drisk::utils::extractReadLibraries(options);
    expectLibraries(libraries, {{defaultSingle, {"z"}, {}, {}}, {isf, {}, {"x"}, {"y"}}});
    EXPECT_EQ(cerr.text(), "there are 2 libs\n");
    EXPECT_EQ(storedCodes(options), (Strings{"ISF", "sf"}));
}

TEST(ReadLibraryExtraction, ADeclarationWithoutACodeFailsLikeTheEmptyCode) {
    // The usual declaration stops this at parse time already.
    EXPECT_THROW(parse({"--libtype"}), po::error);

    // The lax description lets the bare declaration through parsing, so the extraction itself has
    // to reject it, although x alone would make a complete library.
    po::parsed_options options = parse({"--unmated_reads", "x", "--libtype"}, laxOptions());
    CerrCapture cerr;
    try {
        drisk::utils::extractReadLibraries(options);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "unknown library format string : ");
    }
    EXPECT_EQ(cerr.text(), "");
}

} // namespace
