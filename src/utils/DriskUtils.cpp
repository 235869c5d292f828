#include "drisk/DriskUtils.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <map>
#include <stdexcept>
#include <utility>

#include "drisk/SequenceCodes.hpp"

namespace drisk {
namespace utils {

// ---- Reverse complement ----------------------------------------------------------------

namespace {

// Only the four upper-case bases have a complement here; every other byte value maps to N.
constexpr std::array<char, 256> makeComplementTable() {
    std::array<char, 256> table{};
    for (auto& entry : table) {
        entry = 'N';
    }
    for (const unsigned char base : {'A', 'C', 'G', 'T'}) {
        table[base] = static_cast<char>(basePartner[base]);
    }
    return table;
}

constexpr std::array<char, 256> complementTable = makeComplementTable();

} // namespace

void reverseComplement(std::string& s) {
    const std::size_t n = s.size();
    // The result is built aside so that s stays untouched if the allocation fails.
    std::string r(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        r[n - 1 - i] = complementTable[static_cast<unsigned char>(s[i])];
    }
    s.swap(r);
}

// ---- Two-bit sequence codec ------------------------------------------------------------

namespace {

// The bases of the two-bit code, and N, which the codec packs as A; every other byte is dropped.
constexpr std::array<std::uint8_t, 256> makeTwoBitTable() {
    std::array<std::uint8_t, 256> table = twoBitValue;
    table['N'] = twoBitValue['A'];
    return table;
}

constexpr std::array<std::uint8_t, 256> twoBitTable = makeTwoBitTable();

} // namespace

// Bytes are packed directly rather than through a bit set: the output is the same and the
// packing runs several times faster.
std::vector<std::uint8_t> twoBitEncode(const std::string& read) {
    std::vector<std::uint8_t> packed;
    packed.reserve((read.size() + 3) / 4);
    unsigned pending = 0;
    unsigned shift = 0;
    for (const char letter : read) {
        const std::uint8_t value = twoBitTable[static_cast<unsigned char>(letter)];
        if (value == notTwoBitBase) {
            continue;
        }
        pending |= static_cast<unsigned>(value) << shift;
        shift += 2;
        if (shift == 8) {
            packed.push_back(static_cast<std::uint8_t>(pending));
            pending = 0;
            shift = 0;
        }
    }
    // The bits above the last base are still 0 here, as readers of the format expect.
    if (shift != 0) {
        packed.push_back(static_cast<std::uint8_t>(pending));
    }
    return packed;
}

std::string twoBitDecode(const std::uint8_t* packed, std::uint64_t n) {
    // Only base positions below n are read, so fill bits of the last byte never count and no
    // byte past (n + 3) / 4 is touched.
    std::string read(n, 'A');
    for (std::uint64_t j = 0; j < n; ++j) {
        read[j] = twoBitLetter[(packed[j / 4] >> (2 * (j % 4))) & 3u];
    }
    return read;
}

// ---- Trimer vectors --------------------------------------------------------------------

namespace {

constexpr std::size_t trimerCount = 4096;
constexpr std::uint32_t trimerMask = 0xFFF;
constexpr int trimerLength = 6;
constexpr std::int8_t notNucleotide = -1;

// Unlike the other sequence functions, the window counts read lower case like upper case.
constexpr std::array<std::int8_t, 256> makeNucleotideDigitTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) {
        entry = notNucleotide;
    }
    table['A'] = table['a'] = 0;
    table['C'] = table['c'] = 1;
    table['G'] = table['g'] = 2;
    table['T'] = table['t'] = 3;
    return table;
}

constexpr std::array<std::int8_t, 256> nucleotideDigitTable = makeNucleotideDigitTable();

// Counts the six-letter windows of the read, each letter's digit shifted into the rolling
// window by `shiftIn`. The window is a plain local integer rather than a k-mer object with a
// process-wide length, so concurrent calls share no state.
template <typename ShiftIn>
std::vector<double> countWindows(const std::string& read, ShiftIn shiftIn) {
    std::vector<double> counts(trimerCount, 0.0);
    std::uint32_t window = trimerMask;
    int lettersTaken = 0;
    for (const char letter : read) {
        window = shiftIn(window, nucleotideDigitTable[static_cast<unsigned char>(letter)]);
        if (lettersTaken < trimerLength) {
            ++lettersTaken;
        }
        if (lettersTaken == trimerLength) {
            counts[window] += 1.0;
        }
    }
    return counts;
}

} // namespace

std::vector<double> trimerVector(std::string& read, bool reverseComplement) {
    if (reverseComplement) {
        return trimerVectorRC(read);
    }
    return countWindows(read, [](std::uint32_t window, std::int8_t digit) {
        const std::uint32_t value = digit == notNucleotide ? 0 : static_cast<std::uint32_t>(digit);
        return ((window << 2) | value) & trimerMask;
    });
}

std::vector<double> trimerVectorRC(std::string& read) {
    return countWindows(read, [](std::uint32_t window, std::int8_t digit) {
        // A letter that is no nucleotide stands as A in the reverse complement.
        const std::uint32_t value =
            digit == notNucleotide ? 0 : static_cast<std::uint32_t>(3 - digit);
        return (window >> 2) | (value << 10);
    });
}

// ---- Prefix and rotation ---------------------------------------------------------------

std::uint32_t lcp(std::string& a, std::string& b, std::uint32_t k) {
    // The result is at most k, so it fits.
    return static_cast<std::uint32_t>(lcp(std::string_view(a).substr(0, k), std::string_view(b)));
}

std::string permute(std::string& s, std::uint64_t p, std::uint64_t q) {
    // Compared without forming p + q, which can wrap around and pass a bound check.
    if (q > s.size() || p > s.size() - q) {
        throw std::out_of_range("basic_string::substr");
    }
    const std::size_t tailStart = p + q;
    std::string result;
    result.reserve(s.size() - q);
    result.append(s, tailStart, std::string::npos);
    result.append(s, 0, p);
    return result;
}

std::string unpermute(std::string& r, std::string& x, std::uint64_t p) {
    if (p > r.size()) {
        throw std::out_of_range("basic_string::substr");
    }
    const std::size_t headLength = r.size() - p;
    std::string result;
    result.reserve(r.size() + x.size());
    result.append(r, headLength, std::string::npos);
    result.append(x);
    result.append(r, 0, headLength);
    return result;
}

// ---- Library format strings ------------------------------------------------------------

LibraryFormat parseLibraryFormatStringNew(std::string& code) {
    // Built per call so that no state is shared between callers on different threads.
    const std::map<std::string, LibraryFormat> formats{
        {"IU", {ReadType::PAIRED_END, ReadOrientation::INWARD, ReadStrandedness::UNSTRANDED}},
        {"ISF", {ReadType::PAIRED_END, ReadOrientation::INWARD, ReadStrandedness::SENSE_ANTISENSE}},
        {"ISR", {ReadType::PAIRED_END, ReadOrientation::INWARD, ReadStrandedness::ANTISENSE_SENSE}},
        {"OU", {ReadType::PAIRED_END, ReadOrientation::OUTWARD, ReadStrandedness::UNSTRANDED}},
        {"OSF",
         {ReadType::PAIRED_END, ReadOrientation::OUTWARD, ReadStrandedness::SENSE_ANTISENSE}},
        {"OSR",
         {ReadType::PAIRED_END, ReadOrientation::OUTWARD, ReadStrandedness::ANTISENSE_SENSE}},
        {"MU", {ReadType::PAIRED_END, ReadOrientation::MATCHING, ReadStrandedness::UNSTRANDED}},
        {"MSF", {ReadType::PAIRED_END, ReadOrientation::MATCHING, ReadStrandedness::SENSE}},
        {"MSR", {ReadType::PAIRED_END, ReadOrientation::MATCHING, ReadStrandedness::ANTISENSE}},
        {"U", {ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::UNSTRANDED}},
        {"SF", {ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::SENSE}},
        {"SR", {ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::ANTISENSE}},
    };

    // Callers rely on the code reading in upper case afterwards, even when it is rejected.
    for (char& c : code) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto found = formats.find(code);
    if (found == formats.end()) {
        throw std::invalid_argument("unknown library format string : " + code);
    }
    return found->second;
}

// ---- Read library extraction -----------------------------------------------------------

namespace {

bool isComplete(const ReadLibrary& library) {
    if (library.format.type == ReadType::PAIRED_END) {
        return !library.mates1Files.empty() && !library.mates2Files.empty();
    }
    return !library.unmatedFiles.empty();
}

} // namespace

std::vector<ReadLibrary> extractReadLibraries(boost::program_options::parsed_options& options) {
    // File options belong to the latest library of their own kind, so the occurrences are
    // walked in command-line order; each kind starts with a default library for files given
    // before any declaration of that kind.
    std::vector<ReadLibrary> pairedLibraries{
        ReadLibrary({ReadType::PAIRED_END, ReadOrientation::INWARD, ReadStrandedness::UNSTRANDED})};
    std::vector<ReadLibrary> singleLibraries{
        ReadLibrary({ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::UNSTRANDED})};

    for (auto& occurrence : options.options) {
        const std::string& key = occurrence.string_key;
        if (key == "libtype") {
            // A declaration without a code cannot name a format; it fails like the empty code
            // rather than being skipped, which would hand its files to the previous library.
            std::string missingCode;
            std::string& code = occurrence.value.empty() ? missingCode : occurrence.value.front();
            const LibraryFormat format = parseLibraryFormatStringNew(code);
            if (format.type == ReadType::PAIRED_END) {
                pairedLibraries.emplace_back(format);
            } else {
                singleLibraries.emplace_back(format);
            }
        } else if (key == "mates1") {
            pairedLibraries.back().mates1Files = occurrence.value;
        } else if (key == "mates2") {
            pairedLibraries.back().mates2Files = occurrence.value;
        } else if (key == "unmated_reads") {
            singleLibraries.back().unmatedFiles = occurrence.value;
        }
    }

    std::vector<ReadLibrary> libraries;
    libraries.reserve(singleLibraries.size() + pairedLibraries.size());
    for (const auto* group : {&singleLibraries, &pairedLibraries}) {
        for (const ReadLibrary& library : *group) {
            if (isComplete(library)) {
                libraries.push_back(library);
            }
        }
    }

    const std::size_t count = libraries.size();
    std::cerr << "there " << (count <= 1 ? "is " : "are ") << count
              << (count <= 1 ? " lib\n" : " libs\n");
    return libraries;
}

} // namespace utils
} // namespace drisk
