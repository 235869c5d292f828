// Writes a pair of read files for the benchmark: the first holds N reads of length L sampled from
// both strands of a random genome; the second holds the same reads shuffled, about half of them
// reverse-complemented, optionally with K of them carrying one substituted base. The two files thus
// agree in canonical form exactly when K is 0.
//
// With --amplicons, reads come from a few fixed regions instead, as in amplicon sequencing: each
// read is one end of an amplicon, so a pair of files holds only twice as many distinct reads as
// there are amplicons, each in many exact copies. A small --genome gives deep coverage the same
// way, with more distinct reads.
//
// Randomness comes from our own bounded draws and shuffle rather than std::uniform_int_distribution
// and std::shuffle, whose results differ between standard libraries: a seed names the same files
// everywhere.

#include <boost/program_options.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace po = boost::program_options;

namespace {

struct Options {
    std::uint64_t reads = 0;
    std::uint64_t length = 150;
    std::uint64_t genomeLength = 10'000'000;
    std::uint64_t seed = 1;
    std::uint64_t changed = 0;
    std::uint64_t amplicons = 0;
    std::uint64_t ampliconLength = 400;
    bool fasta = false;
    std::string out1;
    std::string out2;
};

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // The modulo bias, at most bound / 2^64, is far too small to show in any file we write.
    std::uint64_t below(std::uint64_t bound) { return engine_() % bound; }
    bool coin() { return (engine_() >> 63) != 0; }

private:
    std::mt19937_64 engine_;
};

const char kBases[] = "ACGT";

char complement(char base) {
    switch (base) {
    case 'A':
        return 'T';
    case 'C':
        return 'G';
    case 'G':
        return 'C';
    default:
        return 'A';
    }
}

std::string reverseComplement(const std::string& read) {
    std::string result(read.rbegin(), read.rend());
    for (char& base : result)
        base = complement(base);
    return result;
}

// Qualities look like an instrument's: a level that holds for a few cycles and then steps, a few
// dozen distinct values, a decline toward the read's end and now and then a dip. A comparison with
// qualities and a compressor of runs thus meet what they meet in real files, not uniform noise.
// Deriving them from the read index keeps them out of memory.
std::string qualityOf(std::uint64_t index, std::uint64_t length) {
    constexpr int kLowest = 2;
    constexpr int kHighest = 41;
    std::uint64_t state = index * 0x9E3779B97F4A7C15ULL + 1;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int level = 34 + static_cast<int>(next() % 7);
    std::string quality(length, 'F');
    for (std::uint64_t i = 0; i < length; ++i) {
        const std::uint64_t draw = next();
        // One cycle in six or so steps; past two thirds of the read the steps lean downward.
        if (draw % 6 == 0) {
            const int step = 1 + static_cast<int>((draw >> 8) % 3);
            const bool late = 3 * i >= 2 * length;
            const bool down = ((draw >> 16) % 8) < (late ? 6U : 4U);
            level += down ? -step : step;
            level = std::min(kHighest, std::max(kLowest + 8, level));
        }
        int value = level;
        if ((draw >> 24) % 64 == 0)
            value = kLowest + static_cast<int>((draw >> 32) % 12);
        quality[i] = static_cast<char>(33 + value);
    }
    return quality;
}

// Any base other than the current one changes the read; the one substitution that would turn it
// into its own reverse complement would leave the canonical form unchanged, so it is redrawn.
std::string substituteOneBase(const std::string& read, Random& random) {
    const std::string reverse = reverseComplement(read);
    for (;;) {
        std::string changed = read;
        const std::uint64_t position = random.below(read.size());
        const char base = kBases[random.below(4)];
        if (base == read[position])
            continue;
        changed[position] = base;
        if (changed != reverse)
            return changed;
    }
}

void writeRecord(std::ofstream& out, const Options& options, std::uint64_t index,
                 const std::string& read, const std::string& quality) {
    if (options.fasta) {
        out << '>' << "read" << index + 1 << '\n' << read << '\n';
    } else {
        out << '@' << "read" << index + 1 << '\n' << read << "\n+\n" << quality << '\n';
    }
}

std::ofstream openOutput(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return out;
}

void closeOutput(std::ofstream& out, const std::string& path) {
    out.close();
    if (!out)
        throw std::runtime_error("error while writing " + path);
}

void generate(const Options& options) {
    Random random(options.seed);
    const std::uint64_t length = options.length;

    std::string genome(options.genomeLength, 'A');
    for (char& base : genome)
        base = kBases[random.below(4)];

    std::vector<std::uint64_t> ampliconStarts(options.amplicons);
    for (std::uint64_t& start : ampliconStarts)
        start = random.below(genome.size() - options.ampliconLength + 1);

    // All reads in one buffer: millions of small strings would cost several times the memory.
    std::string reads(options.reads * length, 'A');
    std::ofstream first = openOutput(options.out1);
    for (std::uint64_t i = 0; i < options.reads; ++i) {
        std::string read;
        if (options.amplicons == 0) {
            read = genome.substr(random.below(genome.size() - length + 1), length);
            if (random.coin())
                read = reverseComplement(read);
        } else {
            // Drawing below a random bound makes a few amplicons far more abundant than most, as
            // uneven primer efficiency does in real panels.
            const std::uint64_t start =
                ampliconStarts[random.below(random.below(options.amplicons) + 1)];
            if (random.coin())
                read = genome.substr(start, length);
            else
                read = reverseComplement(
                    genome.substr(start + options.ampliconLength - length, length));
        }
        reads.replace(i * length, length, read);
        writeRecord(first, options, i, read, qualityOf(i, length));
    }
    closeOutput(first, options.out1);

    std::vector<std::uint64_t> order(options.reads);
    std::iota(order.begin(), order.end(), 0);
    for (std::uint64_t i = options.reads; i > 1; --i)
        std::swap(order[i - 1], order[random.below(i)]);

    std::vector<bool> isChanged(options.reads, false);
    for (std::uint64_t picked = 0; picked < options.changed;) {
        const std::uint64_t index = random.below(options.reads);
        if (!isChanged[index]) {
            isChanged[index] = true;
            ++picked;
        }
    }

    std::ofstream second = openOutput(options.out2);
    for (const std::uint64_t index : order) {
        std::string read = reads.substr(index * length, length);
        std::string quality = qualityOf(index, length);
        if (random.coin()) {
            read = reverseComplement(read);
            quality.assign(quality.rbegin(), quality.rend());
        }
        if (isChanged[index])
            read = substituteOneBase(read, random);
        writeRecord(second, options, index, read, quality);
    }
    closeOutput(second, options.out2);
}

} // namespace

int main(int argc, char* argv[]) {
    Options options;
    po::options_description description("generate_read_pair options");
    description.add_options()("help,h", "print this help")(
        "reads,n", po::value(&options.reads)->required(), "number of reads N")(
        "length,l", po::value(&options.length)->default_value(options.length), "read length L")(
        "genome,g", po::value(&options.genomeLength)->default_value(options.genomeLength),
        "length of the random genome the reads are sampled from")(
        "seed,s", po::value(&options.seed)->default_value(options.seed),
        "random seed")("changed,k", po::value(&options.changed)->default_value(options.changed),
                       "number of reads of the second file with one base substituted")(
        "amplicons,a", po::value(&options.amplicons)->default_value(options.amplicons),
        "draw the reads from the ends of this many amplicons (0: anywhere in the genome)")(
        "amplicon-length",
        po::value(&options.ampliconLength)->default_value(options.ampliconLength),
        "length of each amplicon")("fasta", po::bool_switch(&options.fasta),
                                   "write FASTA instead of FASTQ")(
        "out1,1", po::value(&options.out1)->required(),
        "first output file")("out2,2", po::value(&options.out2)->required(), "second output file");

    try {
        po::variables_map values;
        po::store(po::parse_command_line(argc, argv, description), values);
        if (values.count("help")) {
            std::cerr << description << '\n';
            return 0;
        }
        po::notify(values);
        if (options.length == 0 || options.genomeLength < options.length)
            throw std::invalid_argument("need 0 < read length <= genome length");
        if (options.amplicons != 0 && (options.ampliconLength < options.length ||
                                       options.genomeLength < options.ampliconLength))
            throw std::invalid_argument("need read length <= amplicon length <= genome length");
        if (options.changed > options.reads)
            throw std::invalid_argument("cannot change more reads than there are");
        generate(options);
    } catch (const std::exception& error) {
        std::cerr << "generate_read_pair: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
