/*
 * Turns the results of a run into JSON and writes them to a file or to standard output. The ending
 * of the path picks one of two shapes: a flat MultiQC table, with rows for the comparison and its
 * read groups, or a nested object with the details of inputs, difference and diagnosis. At the end
 * of a run, finishRunSummary adds the status, time and memory to the summary and hands it to
 * writeRunSummary; after a failure, finishFailedRunSummary first notes the error and the inputs
 * not yet described, then goes the same way. The builders in the unnamed namespace take the
 * summary as const, so they can be called in any order once it is filled in. A file is written
 * through ReplacedFile, so that a regular file normally changes only when the new text is
 * complete.
 */
#include "answer/RunSummary.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "answer/DiagnosisReport.hpp"
#include "answer/ReplacedFile.hpp"
#include "answer/TemporaryOutput.hpp"
#include "base/FileErrors.hpp"
#include "base/FileIo.hpp"
#include "input/RecordAnnotation.hpp"

using nlohmann::json;
// MultiQC shows a table's columns in the order its headers come in the file.
using ordered = nlohmann::ordered_json;

namespace {

// Both the test in writeRunSummary and the cut in rowName depend on this ending, so the two must
// go on sharing it.
constexpr std::string_view multiqcSuffix = "_mqc.json";

// The sizes are compared first because the subtraction is unsigned: for a text shorter than the
// ending it would wrap round, and substr would throw.
bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A read as JSON text that gives back its exact bytes: every byte stands for the code point of
// its value (ISO 8859-1), so bytes above 0x7F, which need not form UTF-8, survive too.
std::string readText(std::string_view read) {
    std::string text;
    // Enough for plain ASCII; each byte above 0x7F takes two bytes in the text, which may then
    // grow past this.
    text.reserve(read.size());
    for (const char c : read) {
        // Where char is signed, a byte above 0x7F would be negative, pass the test below and be
        // copied as if it were ASCII.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // The two-byte UTF-8 form: the top two bits go into the first byte and the low six
            // into the second. The byte 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29), which a
            // JSON reader decodes to U+00E9, the same value again.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// The digest of each read group of a digested input, in the order of its digest lines.
json digestReadGroups(const ReadDigest& digest) {
    json groups = json::array();
    for (const ReadGroupSums& group : digest.readGroups) {
        // Reads without a read group get null, which keeps them apart from a group whose name is
        // an empty string.
        groups.push_back(
            {{"read_group", group.hasReadGroup ? json(readText(group.readGroup)) : json(nullptr)},
             {"digest", digestHex(group.sums)},
             {"reads", group.sums.reads},
             {"bases", group.sums.bases}});
    }
    return groups;
}

// Describes one input, and calls itself for each file of an input that has several. The format,
// compression, reads and bases keys are present even when nothing was loaded, so that a consumer
// can look them up without a test; the files and digest keys appear only where there is something
// to put in them.
json inputObject(const InputSummary& input) {
    // An input of several files has no path, format or compression of its own: its files do.
    const bool severalFiles = !input.files.empty();
    json object = {{"path", severalFiles ? json(nullptr) : json(input.path)}};
    if (severalFiles) {
        object["files"] = json::array();
        for (const InputSummary& file : input.files) {
            object["files"].push_back(inputObject(file));
        }
    }
    // With several files, the reads and bases are still those of the input as a whole, while
    // format and compression are found in its files' own objects.
    if (input.loaded) {
        object["format"] = severalFiles ? json(nullptr) : json(input.format);
        object["compression"] = severalFiles ? json(nullptr) : json(input.compression);
        object["reads"] = input.reads;
        object["bases"] = input.bases;
        if (input.digest) {
            object["digest"] = digestHex(*input.digest);
            object["digest_kind"] = digestKindName(input.digest->kind);
            if (input.digest->kind.fields.readGroups) {
                object["read_groups"] = digestReadGroups(*input.digest);
            }
        }
    } else {
        // Null rather than 0, so that an input that was not loaded differs from one that was
        // loaded and found empty.
        object["format"] = nullptr;
        object["compression"] = nullptr;
        object["reads"] = nullptr;
        object["bases"] = nullptr;
    }
    return object;
}

// Whether the records carried more than their bases and qualities, or were not in their
// canonical form: a summary of such a run says what was compared.
bool beyondReads(const RecordFields& fields) {
    return fields.annotated() || fields.asSequenced || fields.ignoreCase;
}

std::string tagText(const TagName& tag) {
    return std::string(tag.begin(), tag.end());
}

json fieldsObject(const RecordFields& fields) {
    json tags = json::array();
    // The entries in use are the first tagCount ones, so the loop goes by that count and not by
    // the size of the array.
    for (std::size_t i = 0; i < fields.tagCount; ++i) {
        tags.push_back(tagText(fields.tags[i]));
    }
    // Mates have no switch of their own: they are compared along with the names, and so the names'
    // flag is reported for both.
    return {{"qualities", fields.qualities},
            {"names", fields.names},
            {"mates", fields.names},
            {"read_groups", fields.readGroups},
            {"as_sequenced", fields.asSequenced},
            {"ignore_case", fields.ignoreCase},
            {"tags", tags}};
}

// The fields of a record of the first difference, as "file1_name" and the like.
void addRecordFields(json& to, const std::string& file, std::string_view annotation,
                     const RecordFields& fields) {
    // The annotation is taken apart by the same fields that the run compared. Each key below is
    // added for a field that was compared, so a missing key means "not compared" and a null one
    // "not in the record".
    const annotation::Fields read = annotation::readFields(annotation, fields);
    if (fields.names) {
        to[file + "_name"] = readText(read.name);
        // A mate number of 0 stands for no mate and is written as null.
        to[file + "_mate"] = read.mate == 0 ? json(nullptr) : json(read.mate);
    }
    if (fields.readGroups) {
        to[file + "_read_group"] =
            read.hasReadGroup ? json(readText(read.readGroup)) : json(nullptr);
    }
    if (fields.tagCount > 0) {
        // Each tag that was compared gets a key, with null for an empty value, so both records of
        // a difference list the same tags.
        json tags = json::object();
        for (std::size_t i = 0; i < fields.tagCount; ++i) {
            tags[tagText(fields.tags[i])] =
                read.tags[i].empty() ? json(nullptr) : json(readText(read.tags[i]));
        }
        to[file + "_tags"] = tags;
    }
}

json readGroupsArray(const std::vector<ReadGroupCount>& groups) {
    json array = json::array();
    for (const ReadGroupCount& group : groups) {
        array.push_back(
            {{"read_group", group.readGroup ? json(readText(*group.readGroup)) : json(nullptr)},
             {"file1_reads", group.firstReads},
             {"file2_reads", group.secondReads},
             {"file1_reads_file2_lacks", group.onlyInFirst},
             {"file2_reads_file1_lacks", group.onlyInSecond}});
    }
    return array;
}

// Reads are compared only when both inputs were loaded, since the count of an input that was not
// loaded says nothing about its file.
bool countsDiffer(const RunSummary& summary) {
    const auto& [first, second] = summary.inputs;
    return first.loaded && second.loaded && first.reads != second.reads;
}

// How two digests differ, beyond their read counts.
json digestDifferenceObject(const RunSummary& summary) {
    // Both digests are dereferenced without a test, so digestsDiffer must have returned true for
    // this summary first, as summaryObject sees to.
    const ReadDigest& first = *summary.inputs[0].digest;
    const ReadDigest& second = *summary.inputs[1].digest;
    switch (summary.digestDifference) {
    case DigestDifference::kinds:
        return {{"kind", "digest kinds"},
                {"file1_digest_kind", digestKindName(first.kind)},
                {"file2_digest_kind", digestKindName(second.kind)}};
    case DigestDifference::sums:
        return {{"kind", "digests"},
                {"file1_digest", digestHex(first)},
                {"file2_digest", digestHex(second)}};
    case DigestDifference::bases:
        return {
            {"kind", "base counts"}, {"file1_bases", first.bases}, {"file2_bases", second.bases}};
    // digestsDiffer lets neither of these through. They are listed instead of a default label, so
    // that a compiler that warns of unhandled enumerators can point here when one is added.
    case DigestDifference::none:
    case DigestDifference::readCounts:
        break;
    }
    return nullptr;
}

// A difference in read counts is left out here because summaryObject reports it in a later branch,
// in the same form as for inputs without digests. The tests for the two digests are what makes
// digestDifferenceObject's dereferences valid.
bool digestsDiffer(const RunSummary& summary) {
    return summary.digestDifference != DigestDifference::none &&
           summary.digestDifference != DigestDifference::readCounts && summary.inputs[0].digest &&
           summary.inputs[1].digest;
}

// An example without a counterpart in the other file has an empty string there, which becomes
// null.
json exampleObject(const DiagnosisExample& example) {
    return {{"read", readText(example.bases)},
            {"counterpart",
             example.counterpart.empty() ? json(nullptr) : json(readText(example.counterpart))},
            {"file1", example.inFirst},
            {"file2", example.inSecond}};
}

json diagnosisObject(const Diagnosis& diagnosis) {
    json classes = json::object();
    // The classes are visited by number, so the enumerators of DifferenceClass have to run from 0
    // to differenceClassCount - 1 without gaps.
    for (std::size_t k = 0; k < differenceClassCount; ++k) {
        const auto kind = static_cast<DifferenceClass>(k);
        const ClassTally& tally = diagnosis.of(kind);
        // Classes without reads are left out of the object, so a consumer must take a missing
        // class as zero.
        if (tally.reads > 0) {
            // The cast keeps the fraction in the share: 30 of 120 differing reads give 0.25, where
            // a division of whole numbers would give 0.
            classes[differenceClassName(kind)] = {
                {"reads", tally.reads},
                {"share", static_cast<double>(tally.reads) / diagnosis.differingReads},
                {"copies", tally.copies},
                {"example", exampleObject(tally.example)}};
        }
    }
    json ends = json::array();
    // The map's key is the pair of lengths removed at the start and at the end. JSON keys are
    // strings, so each entry becomes an object of an array instead.
    for (const auto& [removed, pairs] : diagnosis.trimmedEnds) {
        ends.push_back({{"start", removed.first}, {"end", removed.second}, {"pairs", pairs}});
    }
    json qualities = json::array();
    for (const QualityMapping& mapping : diagnosis.qualityMap) {
        // Qualities are held as FASTQ characters, which lie 33 above the score: 'I' is 73 and is
        // written as 40.
        qualities.push_back(
            {{"from", mapping.from - 33}, {"to", mapping.to - 33}, {"bases", mapping.bases}});
    }
    return {{"differing_reads", diagnosis.differingReads},
            {"leading_class", differenceClassName(diagnosis.leading())},
            {"classes", classes},
            {"trimmed_ends", ends},
            {"trimmed_ends_as_sequenced", diagnosis.endsAsSequenced},
            {"most_substitutions", counterparts::mostSubstitutions},
            {"quality_map", qualities},
            {"qualities_binned", diagnosis.qualitiesBinned()},
            {"mate_exchanges", diagnosis.mateExchanges},
            {"missing_hints", missingReadHints(diagnosis)}};
}

json summaryObject(const RunSummary& summary) {
    json inputs = {inputObject(summary.inputs[0])};
    // A digest run has one input, and its array one element; the second input is not shown as an
    // empty one.
    if (!summary.digestOnly) {
        inputs.push_back(inputObject(summary.inputs[1]));
    }
    json object = {{"answer", answerOf(summary)},
                   {"exit_status", summary.status},
                   {"inputs", inputs},
                   {"qualities", summary.fields.qualities}};
    if (beyondReads(summary.fields)) {
        object["fields"] = fieldsObject(summary.fields);
    }
    // The order of the branches decides which difference is reported when several hold: digests
    // first, then the first differing read, then the read counts. An error rules out the digests
    // and the counts, but a first difference that was already found is still reported beside the
    // error.
    if (summary.error.empty() && digestsDiffer(summary)) {
        object["difference"] = digestDifferenceObject(summary);
    } else if (summary.firstDifference) {
        const FirstDifference& difference = *summary.firstDifference;
        object["difference"] = {{"kind", "first differing read"},
                                {"index", difference.position},
                                {"file1_read", readText(difference.first)},
                                {"file2_read", readText(difference.second)}};
        // The qualities are shown when they were part of the comparison; otherwise the two reads
        // differ in what is shown above or in the fields added below.
        if (summary.fields.qualities) {
            object["difference"]["file1_quality"] = readText(difference.firstQualities);
            object["difference"]["file2_quality"] = readText(difference.secondQualities);
        }
        if (summary.fields.annotated()) {
            addRecordFields(object["difference"], "file1", difference.firstAnnotation,
                            summary.fields);
            addRecordFields(object["difference"], "file2", difference.secondAnnotation,
                            summary.fields);
        }
    } else if (summary.error.empty() && countsDiffer(summary)) {
        object["difference"] = {{"kind", "read counts"},
                                {"file1_reads", summary.inputs[0].reads},
                                {"file2_reads", summary.inputs[1].reads}};
    } else {
        // Reached when the inputs agree, and also when the run failed before it found a
        // difference; the answer key tells the two apart.
        object["difference"] = nullptr;
    }
    if (summary.listing) {
        object["listing"] = {{"path", summary.listing->path},
                             {"file1_reads_file2_lacks", summary.listing->onlyInFirst},
                             {"file2_reads_file1_lacks", summary.listing->onlyInSecond}};
    } else {
        object["listing"] = nullptr;
    }
    // Read groups and diagnosis are left out when the run has none, while listing and phases are
    // written as null.
    if (summary.readGroups) {
        object["read_groups"] = readGroupsArray(*summary.readGroups);
    }
    if (summary.diagnosis) {
        object["diagnosis"] = diagnosisObject(*summary.diagnosis);
    }
    object["error"] = summary.error.empty() ? json(nullptr) : json(summary.error);
    object["elapsed_seconds"] = summary.elapsedSeconds;
    object["peak_memory_bytes"] = summary.peakMemoryBytes;
    if (summary.phases) {
        object["phases"] = {{"load_seconds", summary.phases->load},
                            {"sort_seconds", summary.phases->sort},
                            {"walk_seconds", summary.phases->walk}};
    } else {
        object["phases"] = nullptr;
    }
    object["version"] = CANONICAL_COMPARE_VERSION;
    return object;
}

// What the records were compared with, as "names and mates, read groups, tags BC RX, as
// sequenced".
std::string fieldsText(const RecordFields& fields) {
    std::string text;
    // Puts the separator before each field but the first. Qualities and names compared in
    // canonical form thus give "qualities, names and mates, canonical".
    auto add = [&text](const std::string& field) { text += (text.empty() ? "" : ", ") + field; };
    if (fields.qualities) {
        add("qualities");
    }
    if (fields.names) {
        add("names and mates");
    }
    if (fields.readGroups) {
        add("read groups");
    }
    if (fields.tagCount > 0) {
        std::string tags = "tags";
        for (std::size_t i = 0; i < fields.tagCount; ++i) {
            tags += " " + tagText(fields.tags[i]);
        }
        add(tags);
    }
    // One of the two is added in every case, so the text is never empty.
    add(fields.asSequenced ? "as sequenced" : "canonical");
    if (fields.ignoreCase) {
        add("case ignored");
    }
    return text;
}

// A compression of "plain" is not mentioned, and the cell then holds the format alone.
std::string formatText(const InputSummary& input) {
    return input.format + (input.compression == "plain" ? std::string() : ", " + input.compression);
}

// The paths, or the formats, of an input's files, in one cell.
template <typename Text> std::string eachFile(const InputSummary& input, Text text) {
    // An input without a list of files is its own single file. With files "a.fq" and "b.fq" and a
    // text that gives the path, the cell is "a.fq; b.fq".
    if (input.files.empty()) {
        return text(input);
    }
    std::string joined;
    for (const InputSummary& file : input.files) {
        joined += (joined.empty() ? "" : "; ") + text(file);
    }
    return joined;
}

// One row of the table: MultiQC shows flat values only.
ordered multiqcRow(const RunSummary& summary) {
    // Cells without a value are left out of the row instead of being set to null. The keys must
    // match those in multiqcHeaders, where their titles and order are set.
    ordered row = {{"answer", answerOf(summary)}, {"exit_status", summary.status}};
    for (int i = 0; i < (summary.digestOnly ? 1 : 2); ++i) {
        const InputSummary& input = summary.inputs[i];
        const std::string file = "file" + std::to_string(i + 1);
        row[file] = eachFile(input, [](const InputSummary& one) { return one.path; });
        // An input that was not loaded keeps its path in the row but gets no format, counts or
        // digest.
        if (input.loaded) {
            row[file + "_format"] = eachFile(input, formatText);
            row[file + "_reads"] = input.reads;
            row[file + "_bases"] = input.bases;
            if (input.digest) {
                // The kind stands before the sum in the cell, because sums of different kinds
                // cannot be compared with each other.
                row[file + "_digest"] = std::string(digestKindName(input.digest->kind)) + " " +
                                        digestHex(*input.digest);
            }
        }
    }
    row["qualities"] = summary.fields.qualities ? "compared" : "not compared";
    if (beyondReads(summary.fields)) {
        row["fields"] = fieldsText(summary.fields);
    }
    if (summary.firstDifference) {
        row["first_difference_at"] = summary.firstDifference->position;
    }
    if (summary.listing) {
        row["file1_reads_file2_lacks"] = summary.listing->onlyInFirst;
        row["file2_reads_file1_lacks"] = summary.listing->onlyInSecond;
    }
    if (summary.diagnosis) {
        row["leading_difference"] = differenceClassName(summary.diagnosis->leading());
    }
    if (!summary.error.empty()) {
        row["error"] = summary.error;
    }
    row["elapsed_seconds"] = summary.elapsedSeconds;
    // Divided as a double, so that parts of a MiB remain: 157,810,688 bytes give 150.5. The nested
    // summary keeps the plain bytes.
    row["peak_memory_mib"] = static_cast<double>(summary.peakMemoryBytes) / (1024.0 * 1024.0);
    row["version"] = CANONICAL_COMPARE_VERSION;
    return row;
}

// The row of a read group, beside the comparison's: its reads in each file and the copies one
// file has beyond the other.
ordered readGroupRow(const ReadGroupCount& group) {
    // Equal totals are not enough: two groups of 5 reads that differ in one read have the same
    // count, but each file then has one read that the other lacks.
    const bool same = group.onlyInFirst == 0 && group.onlyInSecond == 0;
    // A table cell cannot hold the null of the nested summary, so reads without a read group get
    // an empty cell; the name of the row tells what they are.
    return {{"answer", same ? "same" : "different"},
            {"read_group", group.readGroup ? readText(*group.readGroup) : std::string()},
            {"file1_reads", group.firstReads},
            {"file2_reads", group.secondReads},
            {"file1_reads_file2_lacks", group.onlyInFirst},
            {"file2_reads_file1_lacks", group.onlyInSecond}};
}

// A read group's row is named after the comparison's, so that MultiQC sorts them together.
std::string readGroupRowName(const std::string& comparison, const ReadGroupCount& group) {
    // The names serve as keys of the data object, so two groups must not share one. For "sample1"
    // they are "sample1 read group A" and "sample1 no read group", and no named group can produce
    // the second form.
    return comparison +
           (group.readGroup ? " read group " + readText(*group.readGroup) : " no read group");
}

// Whether the inputs were digested with their read groups: each group then has a row of its
// digests, as the digest lines have.
bool digestedByReadGroup(const RunSummary& summary) {
    const std::optional<ReadDigest>& digest = summary.inputs[0].digest;
    return digest && digest->kind.fields.readGroups;
}

// Works in two passes: the first gathers the read groups found in either input, the second looks
// each one up in both inputs and adds its row. A group that one file lacks therefore still gets a
// row.
void addDigestReadGroupRows(const std::string& name, const RunSummary& summary, ordered& rows) {
    if (!digestedByReadGroup(summary)) {
        return;
    }
    const int inputs = summary.digestOnly ? 1 : 2;
    std::vector<ReadGroupSums> groups;
    for (int i = 0; i < inputs; ++i) {
        if (summary.inputs[i].digest) {
            for (const ReadGroupSums& group : summary.inputs[i].digest->readGroups) {
                ReadGroupSums named = group;
                // Only the group's identity is wanted in this pass. Its sums are cleared so that
                // the list carries no figures of one input; the second pass takes them from each
                // input separately.
                named.sums = DigestSums();
                addToReadGroup(groups, named);
            }
        }
    }
    for (const ReadGroupSums& group : groups) {
        // An empty entry means that the input has no such group, which is not the same as a group
        // with no reads.
        std::optional<DigestSums> sums[2];
        for (int i = 0; i < inputs; ++i) {
            if (summary.inputs[i].digest) {
                for (const ReadGroupSums& own : summary.inputs[i].digest->readGroups) {
                    // Neither group coming before the other means that they are the same one in
                    // this ordering.
                    if (!readGroupBefore(own, group) && !readGroupBefore(group, own)) {
                        sums[i] = own.sums;
                    }
                }
            }
        }
        ordered row;
        // With a single input there is nothing to compare the group with, so its row has no
        // answer.
        if (inputs == 2) {
            // The tests for presence come first, as they guard the dereferences after them. A
            // group found in one input alone is thus "different".
            const bool same = sums[0] && sums[1] && sums[0]->high == sums[1]->high &&
                              sums[0]->low == sums[1]->low && sums[0]->reads == sums[1]->reads;
            row["answer"] = same ? "same" : "different";
        }
        row["read_group"] = group.hasReadGroup ? readText(group.readGroup) : std::string();
        for (int i = 0; i < inputs; ++i) {
            const std::optional<ReadDigest>& digest = summary.inputs[i].digest;
            if (digest) {
                const std::string file = "file" + std::to_string(i + 1);
                // For a group that this input lacks, the row shows the figures of an empty
                // DigestSums instead of a gap.
                const DigestSums found = sums[i].value_or(DigestSums());
                row[file + "_reads"] = found.reads;
                row[file + "_digest"] =
                    std::string(digestKindName(digest->kind)) + " " + digestHex(found);
            }
        }
        // readGroupRowName takes a ReadGroupCount, of which it reads the name alone, so the counts
        // are left at their defaults here.
        ReadGroupCount named;
        if (group.hasReadGroup) {
            named.readGroup = group.readGroup;
        }
        rows[readGroupRowName(name, named)] = row;
    }
}

// A column of the table; counts are shown as whole numbers, where MultiQC would show a decimal.
ordered column(const char* title, const char* description, bool count = false) {
    ordered header = {{"title", title}, {"description", description}};
    if (count) {
        // A Python format: a thousands separator and no decimals, so 1234567 is shown as
        // "1,234,567".
        header["format"] = "{:,.0f}";
    }
    return header;
}

// The comparison's row is named after the summary file, as pipelines name a step's outputs
// after its sample: "sample1_mqc.json" is the row "sample1".
std::string rowName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The path must end in the suffix, as writeRunSummary has checked before it asks for this
    // shape. The suffix holds no slash, so it lies wholly within the last part of the path and the
    // subtraction cannot wrap: "sample1_mqc.json" has 16 characters, and 16 - 9 leaves the 7 of
    // "sample1".
    return name.substr(0, name.size() - multiqcSuffix.size());
}

// The answer first, then each file with what was found in it, then how the files differ and
// what the run cost.
ordered multiqcHeaders(const RunSummary& summary) {
    // The order of these assignments is the order of the columns. A key added to a row needs its
    // column here under the same name. Most columns are declared even if no row of this run fills
    // them; fields, read_group and leading_difference depend on what the run did.
    ordered headers;
    headers["answer"] = column("Answer", "same, different or error");
    headers["exit_status"] = column("Exit status", "0: the read sets agree", true);
    headers["file1"] = column("File 1", "the first read file (its files, split by '; ')");
    headers["file1_format"] = column("Format 1", "format and compression of file 1");
    headers["file1_reads"] = column("Reads 1", "reads in file 1", true);
    headers["file1_bases"] = column("Bases 1", "bases in file 1", true);
    headers["file1_digest"] = column("Digest 1", "kind and sum of the digest of file 1");
    headers["file2"] = column("File 2", "the second read file (its files, split by '; ')");
    headers["file2_format"] = column("Format 2", "format and compression of file 2");
    headers["file2_reads"] = column("Reads 2", "reads in file 2", true);
    headers["file2_bases"] = column("Bases 2", "bases in file 2", true);
    headers["file2_digest"] = column("Digest 2", "kind and sum of the digest of file 2");
    headers["qualities"] =
        column("Qualities", "whether the reads were compared with their qualities");
    if (beyondReads(summary.fields)) {
        headers["fields"] = column("Fields", "what each read was compared with");
    }
    // Rows of single read groups come from two places, the comparison's counts and the digests,
    // and either one needs this column.
    if (summary.readGroups || digestedByReadGroup(summary)) {
        headers["read_group"] = column("Read group", "the RG of a row of one read group");
    }
    headers["first_difference_at"] =
        column("First difference",
               "index of the first canonical read at which the sorted files differ", true);
    headers["file1_reads_file2_lacks"] =
        column("Only in 1", "reads of file 1 that file 2 lacks", true);
    headers["file2_reads_file1_lacks"] =
        column("Only in 2", "reads of file 2 that file 1 lacks", true);
    if (summary.diagnosis) {
        headers["leading_difference"] =
            column("Leading difference", "the class of most of the differing reads (--why)");
    }
    headers["error"] = column("Error", "why the comparison gave no answer");
    headers["elapsed_seconds"] = column("Seconds", "elapsed time of the run");
    headers["peak_memory_mib"] = column("Peak MiB", "peak resident memory of the run");
    headers["version"] = column("Version", "the version of CanonicalCompare that ran");
    return headers;
}

ordered multiqcContent(const std::string& path, const RunSummary& summary) {
    ordered content;
    content["id"] = "canonicalcompare";
    content["section_name"] = "CanonicalCompare";
    content["description"] = "Do the two read files of each comparison hold the same reads, "
                             "whatever their order and strand?";
    content["plot_type"] = "table";
    content["pconfig"] = {{"id", "canonicalcompare_table"}, {"title", "CanonicalCompare"}};
    content["headers"] = multiqcHeaders(summary);
    const std::string name = rowName(path);
    // A list of pairs that start with a string becomes a JSON object, here with the one key that
    // names the comparison. The rows of the read groups are added to the same object afterwards,
    // so the comparison's own row stays first.
    content["data"] = {{name, multiqcRow(summary)}};
    if (summary.readGroups) {
        for (const ReadGroupCount& group : *summary.readGroups) {
            content["data"][readGroupRowName(name, group)] = readGroupRow(group);
        }
    }
    addDigestReadGroupRows(name, summary, content["data"]);
    return content;
}

// Has the signature of ReplacedFile::Failure, so that opening, writing and closing the summary all
// report a failure in the same words. It returns the error and leaves the throw to the caller.
std::runtime_error writeFailure(const std::string& path, int error) {
    return fileError("Can't write the summary to ", quoted(path), ": ", std::strerror(error));
}

// Throws when the text could not be written. The descriptor remains the caller's to close; for a
// file, that is done by ReplacedFile's destructor as the exception passes.
void writeText(int fd, const std::string& path, std::string_view text) {
    const IoResult written = writeFully(fd, text.data(), text.size());
    if (written.error != 0) {
        throw writeFailure(path, written.error);
    }
}

} // namespace

// Describes an input by its paths alone, before anything is read from it. One path is stored as
// the input's own; several become one entry each, made by a call with that single path, so the
// nesting ends there. No paths give an input with neither.
InputSummary givenInput(const std::vector<std::string>& paths) {
    InputSummary input;
    if (paths.size() == 1) {
        input.path = paths.front();
    } else if (paths.size() > 1) {
        for (const std::string& path : paths) {
            input.files.push_back(givenInput({path}));
        }
    }
    return input;
}

// The order of the tests matters: an error outranks the rest, so a digest run that failed answers
// "error" and not "digested". The status decides only for a comparison that ran to its end.
const char* answerOf(const RunSummary& summary) {
    if (!summary.error.empty()) {
        return "error";
    }
    if (summary.digestOnly) {
        return "digested";
    }
    return summary.status == 0 ? "same" : "different";
}

// Completes the summary and writes it, or does nothing when none was asked for. An exception from
// the writing reaches the caller, so a run whose summary cannot be written does not pass for
// complete.
void finishRunSummary(const SummaryRequest& request, RunSummary& summary, int status) {
    if (!request.wanted) {
        return;
    }
    summary.status = status;
    // Measured before the summary is built and written, so that work is not counted. The steady
    // clock is not moved by changes to the system time.
    summary.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - request.started).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Widened before it is multiplied, so that the product cannot overflow a 32-bit long:
    // 3,000,000 KiB are 3,072,000,000 bytes.
    summary.peakMemoryBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024; // KiB
    writeRunSummary(request.path, summary);
}

// Meant to be called while another failure is being reported. Whatever std::exception arises here
// is dropped, so that a summary that cannot be written does not take the place of that failure.
void finishFailedRunSummary(const SummaryRequest& request, RunSummary& summary, const char* what) {
    try {
        summary.error = what;
        for (std::size_t i = 0; i < summary.inputs.size(); ++i) {
            // An input with neither path nor files had not been described when the run failed; it
            // gets the paths from the request, while one already described keeps what was found in
            // it. The request needs an entry in inputPaths for each input of the summary.
            if (summary.inputs[i].path.empty() && summary.inputs[i].files.empty()) {
                summary.inputs[i] = givenInput(request.inputPaths[i]);
            }
        }
        finishRunSummary(request, summary, 1);
    } catch (const std::exception&) {
    }
}

// The whole text is built before the file is opened, so a failure to build it leaves an earlier
// summary as it was. Bytes that are not UTF-8 are replaced with U+FFFD; with the library's default
// handler, dump would throw on them.
void writeRunSummary(const std::string& path, const RunSummary& summary) {
    // Paths need not be UTF-8; JSON text must be.
    const std::string text =
        (endsWith(path, multiqcSuffix)
             ? multiqcContent(path, summary).dump(2, ' ', false, json::error_handler_t::replace)
             : summaryObject(summary).dump(2, ' ', false, json::error_handler_t::replace)) +
        "\n";
    // Standard output has no earlier file to keep, so the text goes straight to it. As "-" lacks
    // the MultiQC ending, it gets the nested shape.
    if (path == "-") {
        writeText(STDOUT_FILENO, path, text);
        return;
    }
    ReplacedFile file(path, writeFailure);
    writeText(file.descriptor(), path, text);
    // The new text takes its place under the path here. If writeText throws, this is skipped, and
    // the destructor removes the temporary file instead.
    file.finish();
}

// Deletes the summary that an earlier run left at the path, so that it cannot be taken for the
// result of a run that ends without writing its own. It has to be called before the new summary is
// written.
void removeEarlierSummary(const SummaryRequest& request) {
    if (!request.wanted || request.path == "-") {
        return;
    }
    // The file behind a symbolic link is the one removed; the link itself stays, and ReplacedFile
    // later makes the file anew where it leads.
    const std::string target = linkTarget(request.path);
    struct stat status {};
    // A device or a pipe, such as /dev/null, must not be unlinked, so anything but a regular file
    // is left alone. A missing file is no error.
    if (::lstat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        ::unlink(target.c_str());
    }
}
