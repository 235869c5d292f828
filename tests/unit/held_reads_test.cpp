// Held reads against a model: the canonical forms of the reads (or records) as strings, sorted
// with the order that runs, merges and the walk use.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "readset/CanonicalRead.hpp"
#include "readset/HeldReads.hpp"
#include "readset/HeldReadsCursor.hpp"
#include "readset/ReadLead.hpp"

namespace {

struct Read {
    std::string bases;
    std::string qualities; // empty: a read without qualities
};

std::string canonicalRecord(const Read& read) {
    const std::size_t n = read.bases.size();
    std::string record(2 * n, '\0');
    canonical::writeCanonicalRecord(read.bases, read.qualities, record.data(), record.data() + n);
    return record;
}

std::vector<std::string> modelOrder(const std::vector<Read>& reads, bool qualities) {
    std::vector<std::string> model;
    for (const Read& read : reads) {
        model.push_back(qualities ? canonicalRecord(read) : canonical::canonicalRead(read.bases));
    }
    std::sort(model.begin(), model.end(), [qualities](const std::string& a, const std::string& b) {
        return canonical::recordLess(a, b, RecordFields{qualities});
    });
    return model;
}

enum class Appending { canonical, canonicalForm, record, recordForm };

std::vector<std::string> heldOrder(const std::vector<Read>& reads, Appending appending) {
    HeldReads held;
    for (const Read& read : reads) {
        switch (appending) {
        case Appending::canonical:
            held.appendCanonical(read.bases);
            break;
        case Appending::canonicalForm:
            held.appendCanonicalForm(canonical::canonicalRead(read.bases));
            break;
        case Appending::record:
            held.appendCanonicalRecord(read.bases, read.qualities);
            break;
        case Appending::recordForm: {
            const std::string record = canonicalRecord(read);
            held.appendCanonicalRecordForm(canonical::recordBases(record),
                                           canonical::recordQualities(record));
            break;
        }
        }
    }
    held.sort(RecordFields{appending == Appending::record || appending == Appending::recordForm});
    std::vector<std::string> order;
    std::string buffer;
    for (std::size_t i = 0; i < held.count(); ++i) {
        EXPECT_EQ(held.read(i, buffer).size(), held.readSize(i));
        order.emplace_back(held.read(i, buffer));
    }
    return order;
}

std::string randomBases(std::mt19937_64& random, std::size_t n, const std::string& alphabet) {
    std::string bases(n, 'A');
    for (char& base : bases) {
        base = alphabet[random() % alphabet.size()];
    }
    return bases;
}

// Bytes at and around the edges of the lead's symbols: the end of a read, the bytes below,
// between and above A, C, G and T, lower case.
const std::string edgeBytes = std::string("\0\x01@ABCDFGHNSTUZacgtn\x7f\x80\xff", 23);

// Reads of the shapes where a lead could go wrong: every length around its 16 bases, reads that
// are prefixes of others, copies, reads with other bytes than A, C, G and T in their first 16,
// reads whose first 16 are the same and whose rest decides, and random reads.
std::vector<Read> readTable(std::mt19937_64& random) {
    std::vector<Read> reads;
    auto add = [&](std::string bases) {
        std::string qualities = randomBases(random, bases.size(), "#+5?FI");
        reads.push_back(Read{std::move(bases), std::move(qualities)});
    };
    const std::string long_ = randomBases(random, 40, "ACGT");
    for (std::size_t n = 0; n <= long_.size(); ++n) {
        add(long_.substr(0, n)); // prefixes of each other
        add(long_.substr(0, n));
    }
    for (std::size_t n : {1, 2, 7, 8, 15, 16, 17, 31, 32, 33, 150}) {
        for (int i = 0; i < 20; ++i) {
            add(randomBases(random, n, "ACGT"));
            std::string other = randomBases(random, n, "ACGT");
            other[random() % n] = edgeBytes[random() % edgeBytes.size()];
            add(other);
            add(randomBases(random, n, edgeBytes));
        }
    }
    const std::string shared = randomBases(random, 16, "ACGT");
    for (int i = 0; i < 60; ++i) {
        add(shared + randomBases(random, random() % 6, "ACGTN"));
        add(shared.substr(0, random() % 16) + randomBases(random, 1, edgeBytes) +
            randomBases(random, random() % 4, "ACGT"));
    }
    add(std::string(150, 'N'));
    add(std::string(150, 'A'));
    add(std::string(150, 'T'));
    add("ACGTACGTACGTACGTACGTACGTACGTACGT"); // its own reverse complement
    return reads;
}

TEST(HeldReads, OrderIsTheModelsForEveryWayOfAppending) {
    std::mt19937_64 random(17);
    const std::vector<Read> reads = readTable(random);
    const std::vector<std::string> model = modelOrder(reads, false);
    EXPECT_EQ(heldOrder(reads, Appending::canonical), model);
    EXPECT_EQ(heldOrder(reads, Appending::canonicalForm), model);
    EXPECT_EQ(heldOrder(reads, Appending::record), modelOrder(reads, true));
}

// A batch's records are held as the fields say, whether the reader wrote them in their canonical
// form or as they stand.
TEST(HeldReads, ABatchsRecordsAreHeldWithTheirFields) {
    std::mt19937_64 random(29);
    const std::vector<Read> reads = readTable(random);
    struct Case {
        bool qualities;
        bool inForm;
    };
    for (const Case c :
         {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        std::vector<std::string> bases;
        std::vector<std::string> qualities;
        for (const Read& read : reads) {
            const std::string record = canonicalRecord(read);
            bases.push_back(!c.inForm     ? read.bases
                            : c.qualities ? std::string(canonical::recordBases(record))
                                          : canonical::canonicalRead(read.bases));
            qualities.push_back(c.inForm ? std::string(canonical::recordQualities(record))
                                         : read.qualities);
        }
        RecordBatch batch;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            batch.reads.push_back(bases[i]);
            if (c.qualities) {
                batch.qualities.push_back(qualities[i]);
            }
        }
        const RecordFields fields{c.qualities};
        HeldReads held;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            held.appendRecord(batch, i, fields, c.inForm);
        }
        held.sort(fields);
        std::vector<std::string> order;
        std::string buffer;
        for (std::size_t i = 0; i < held.count(); ++i) {
            order.emplace_back(held.read(i, buffer));
        }
        EXPECT_EQ(order, modelOrder(reads, c.qualities)) << c.qualities << " " << c.inForm;
    }
}

// Enough reads that the sort and the ordering of tied leads run in many tasks, with groups of
// tied leads across the tasks' edges: deep coverage of a short genome, with a few errors.
TEST(HeldReads, OrderIsTheModelsForManyReadsWithSharedLeads) {
    std::mt19937_64 random(3);
    const std::string genome = randomBases(random, 600, "ACGT");
    std::vector<Read> reads;
    for (int i = 0; i < 40000; ++i) {
        std::string bases = genome.substr(random() % 450, 100 + random() % 50);
        if (random() % 4 == 0) {
            bases[16 + random() % 80] = "ACGTN"[random() % 5];
        }
        reads.push_back(Read{bases, randomBases(random, bases.size(), "#+5?FI")});
    }
    EXPECT_EQ(heldOrder(reads, Appending::canonical), modelOrder(reads, false));
    EXPECT_EQ(heldOrder(reads, Appending::record), modelOrder(reads, true));
}

// Reads whose length does not fit beside the offset in an entry carry it in the block.
TEST(HeldReads, LongReadsKeepTheirLength) {
    std::mt19937_64 random(5);
    const std::size_t escape = std::size_t(1) << 22;
    std::vector<Read> reads;
    reads.push_back(Read{randomBases(random, escape - 1, "ACGT"), ""});
    reads.push_back(Read{randomBases(random, escape, "ACGT"), ""});
    reads.push_back(Read{"ACGTN" + randomBases(random, escape, "ACGT"), ""});
    reads.push_back(Read{"AC", ""});
    reads.push_back(Read{reads[0].bases.substr(0, 20), ""});
    EXPECT_EQ(heldOrder(reads, Appending::canonical), modelOrder(reads, false));
}

// The leading A, C, G and T are held by the entry alone, not also in the block; the bases after
// those, where all are A, C, G and T, four to a byte, and else byte for byte.
TEST(HeldReads, ABaseOfTheLeadIsNotHeldTwice) {
    std::mt19937_64 random(9);
    HeldReads held;
    const std::size_t n = 150;
    for (int i = 0; i < 1000; ++i) {
        held.appendCanonical(randomBases(random, n, "ACGT"));
    }
    const std::size_t packedRead = (n - lead::symbols + 3) / 4 + HeldReads::bytesOf(0);
    EXPECT_EQ(held.bytes(), 1000 * packedRead);
    held.appendCanonical(std::string(n, 'N'));
    EXPECT_EQ(held.bytes(), 1000 * packedRead + n + HeldReads::bytesOf(0));
    held.appendCanonical(std::string(n - 1, 'A') + "N");
    EXPECT_EQ(held.bytes(),
              1000 * packedRead + n + (n - lead::symbols) + 2 * HeldReads::bytesOf(0));

    // A record's bases so, and its qualities after them in two bits each where the qualities take
    // up to four values, in four where up to sixteen, in six where more lie within 64 of each
    // other, else byte for byte; a record whose bases are not packed holds its qualities byte for
    // byte too.
    struct Case {
        const char* values;
        std::size_t qualityBytes;
    };
    for (const Case& c :
         {Case{"I", (n + 3) / 4}, Case{"#+5I", (n + 3) / 4}, Case{"#+5?FI", (n + 1) / 2},
          Case{"!#+5?FI-0123456789:;<", (6 * n + 7) / 8}, Case{"!#+5?FI-0123456789:;<~", n}}) {
        HeldReads records;
        for (int i = 0; i < 1000; ++i) {
            records.appendCanonicalRecord(randomBases(random, n, "ACGT"),
                                          randomBases(random, n, c.values));
        }
        const std::size_t packedRecord = packedRead + c.qualityBytes;
        EXPECT_EQ(records.bytes(), 1000 * packedRecord) << c.values;
        records.appendCanonicalRecord(std::string(n - 1, 'A') + "N", std::string(n, c.values[0]));
        EXPECT_EQ(records.bytes(),
                  1000 * packedRecord + 2 * n - lead::symbols + HeldReads::bytesOf(0))
            << c.values;
    }
}

// Reads where packing could go wrong: all A, C, G and T of every length around the four bases of
// a packed byte and the lead's 16, their prefixes and copies, reads that extend another by an A
// (whose packed bits are those of the padding), reads that differ from a packed one only after
// the lead by a byte that is not a base (some of them are the packed byte of one base), and long
// reads.
std::vector<std::string> packingTable(std::mt19937_64& random) {
    std::vector<std::string> reads;
    for (std::size_t n = 0; n <= 70; ++n) {
        const std::string read = randomBases(random, n, "ACGT");
        reads.push_back(read);
        reads.push_back(read);
        reads.push_back(read + "A");
        reads.push_back(read + "AA");
        reads.push_back(read + "C");
        reads.push_back(read + "@");
        reads.push_back(read + "N" + randomBases(random, 3, "ACGT"));
        reads.push_back(read.substr(0, n / 2));
        if (n > 0) {
            std::string other = read;
            other[random() % n] = edgeBytes[random() % edgeBytes.size()];
            reads.push_back(other);
        }
    }
    // A byte after the lead whose value is the packed byte of one base: G packs to 0x80, T to 0xC0.
    for (int i = 0; i < 4; ++i) {
        const std::string lead = "A" + randomBases(random, 15, "ACGT");
        for (const char* last : {"G", "\x80", "T", "\xC0", "GT", "\x80T"}) {
            reads.push_back(lead + last);
        }
    }
    const std::string shared = randomBases(random, 16, "ACGT");
    for (int i = 0; i < 200; ++i) {
        reads.push_back(shared + randomBases(random, random() % 9, i % 2 == 0 ? "ACGT" : "ACGTN@"));
    }
    for (std::size_t n : {255, 256, 1000, 4099}) {
        const std::string read = randomBases(random, n, "ACGT");
        reads.push_back(read);
        reads.push_back(read.substr(0, n - 1) + (read.back() == 'A' ? "C" : "A"));
        reads.push_back(read.substr(0, n - 1) + "N");
    }
    return reads;
}

// Packed reads come back as their letters, in the order of the letters, and are the same read
// as another exactly where their letters are, in one set and across two.
TEST(HeldReads, PackedReadsAreHeldAndOrderedAsTheirLetters) {
    std::mt19937_64 random(41);
    std::vector<Read> reads;
    for (std::string& bases : packingTable(random)) {
        reads.push_back(Read{std::move(bases), ""});
    }
    const std::vector<std::string> model = modelOrder(reads, false);
    EXPECT_EQ(heldOrder(reads, Appending::canonical), model);
    EXPECT_EQ(heldOrder(reads, Appending::canonicalForm), model);

    HeldReads x;
    HeldReads y;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        x.appendCanonical(reads[i].bases);
        y.appendCanonical(reads[reads.size() - 1 - i].bases);
    }
    x.sort();
    y.sort();
    std::string bufferX;
    std::string bufferY;
    for (std::size_t i = 0; i < model.size(); ++i) {
        for (std::size_t j = i < 4 ? 0 : i - 4; j < std::min(model.size(), i + 5); ++j) {
            ASSERT_EQ(x.sameRead(i, y, j), model[i] == model[j]) << model[i] << " " << model[j];
            ASSERT_EQ(x.sameRead(i, x, j), model[i] == model[j]) << model[i] << " " << model[j];
        }
    }
}

// The records appended from one batch, as a load appends them, which chooses the codes of
// qualities from all of the batch's qualities; sorted.
HeldReads heldFromBatch(const std::vector<Read>& reads) {
    RecordBatch batch;
    for (const Read& read : reads) {
        batch.reads.push_back(read.bases);
        batch.qualities.push_back(read.qualities);
    }
    HeldReads held;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        held.appendRecord(batch, i, RecordFields{true}, false);
    }
    held.sort(RecordFields{true});
    return held;
}

// Records whose bases packing could go wrong for: the bases of the packing table, of the lengths
// around the lead with N and lower case among them, with qualities of one, two, four, six and
// twenty values, of those and one far above them, and of 27 values above phred 63, so that
// records of the same bases whose qualities alone decide come up often: the records of each in a
// set of their own, whose qualities are coded where they take up to 16 values or lie within 64 of
// each other, and all in one set, whose codes its first record chooses (then records whose
// qualities are coded and records whose qualities are not come together). They come back as their
// canonical records, in their order, and are the same record as another exactly where their
// records are: in one set, across two of the same codes, and across two whose codes differ.
TEST(HeldReads, PackedRecordsAreHeldAndOrderedAsTheirRecords) {
    std::mt19937_64 random(43);
    std::vector<std::string> bases = packingTable(random);
    for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33}) {
        for (const char* alphabet : {"ACGT", "ACGTN", "ACGTacgt"}) {
            bases.push_back(randomBases(random, n, alphabet));
        }
    }
    std::vector<std::vector<Read>> sets;
    std::vector<Read> all;
    for (const char* values : {"I", "#I", "#+5I", "!#+5?I", "!#+-0123456789:;<=>?@I",
                               "!#+-0123456789:;<=>?@I~", "defghijklmnopqrstuvwxyz{|}~"}) {
        std::vector<Read> reads;
        for (const std::string& read : bases) {
            reads.push_back(Read{read, randomBases(random, read.size(), values)});
        }
        all.insert(all.end(), reads.begin(), reads.end());
        sets.push_back(std::move(reads));
    }
    sets.push_back(all);
    for (std::vector<Read>& reads : sets) {
        std::shuffle(reads.begin(), reads.end(), random);
        const std::vector<std::string> model = modelOrder(reads, true);
        EXPECT_EQ(heldOrder(reads, Appending::record), model);
        EXPECT_EQ(heldOrder(reads, Appending::recordForm), model);

        const HeldReads x = heldFromBatch(reads);
        std::vector<Read> reversed(reads.rbegin(), reads.rend());
        const HeldReads y = heldFromBatch(reversed);
        // Codes chosen from the first record alone: fewer values than the batch's, mostly.
        HeldReads z;
        for (const Read& read : reversed) {
            z.appendCanonicalRecord(read.bases, read.qualities);
        }
        z.sort(RecordFields{true});
        std::string buffer;
        for (std::size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(x.read(i, buffer), model[i]);
            for (std::size_t j = i < 4 ? 0 : i - 4; j < std::min(model.size(), i + 5); ++j) {
                const bool same = model[i] == model[j];
                ASSERT_EQ(x.sameRead(i, x, j), same) << model[i] << " " << model[j];
                ASSERT_EQ(x.sameRead(i, y, j), same) << model[i] << " " << model[j];
                ASSERT_EQ(x.sameRead(i, z, j), same) << model[i] << " " << model[j];
                ASSERT_EQ(z.sameRead(i, x, j), same) << model[i] << " " << model[j];
            }
        }
    }
}

// A cursor's batch holds about the bytes asked for, counted as the reads come back, not as they
// are held: packed reads take a third of those here, and a batch of three times the bytes asked
// for would take a budget's merge beyond its memory. Every read or record comes back, in order.
TEST(HeldReads, ACursorsBatchesHoldTheBytesAskedForOfPackedReadsToo) {
    for (const auto& [alphabet, records] : {std::pair("ACGT", false), std::pair("ACGN", false),
                                            std::pair("ACGT", true), std::pair("ACGN", true)}) {
        std::mt19937_64 random(47);
        HeldReads held;
        for (int i = 0; i < 20000; ++i) {
            const std::string bases = randomBases(random, 150, alphabet);
            if (records) {
                held.appendCanonicalRecord(bases, randomBases(random, 150, "#+5I"));
            } else {
                held.appendCanonicalForm(bases);
            }
        }
        held.sort(RecordFields{records});
        HeldReadsCursor cursor(held);
        ReadBatch batch;
        const std::size_t asked = 64 << 10;
        std::size_t next = 0;
        std::string buffer;
        while (cursor.fill(batch, asked)) {
            EXPECT_LE(batch.bytes.size() + batch.size() * sizeof(std::size_t), asked) << alphabet;
            if (next + batch.size() < held.count()) {
                EXPECT_GE(batch.bytes.size() + batch.size() * sizeof(std::size_t), asked / 2)
                    << alphabet;
            }
            for (std::size_t i = 0; i < batch.size(); ++i, ++next) {
                ASSERT_EQ(batch.read(i), held.read(next, buffer));
            }
        }
        EXPECT_EQ(next, held.count());
    }
}

// Bytes of a four-letter alphabet, 32 of them from one draw: enough for tens of MiB of reads.
std::string quickRandomBytes(std::mt19937_64& random, std::size_t n, const char* alphabet) {
    std::string bytes(n, ' ');
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 32 == 0) {
            bits = random();
        }
        bytes[i] = alphabet[bits & 3];
        bits >>= 2;
    }
    return bytes;
}

// A block of tens of MiB: it moves as it grows while its pages are faulted in ahead of the reads
// on other threads, and its pages are given back on several threads when it goes. Its reads
// come back whole, in the order of appending, and so do those of the next block.
TEST(HeldReads, ReadsOfALargeBlockComeBackWhole) {
    for (const auto& [records, threads] :
         {std::pair(false, 1), std::pair(true, 1), std::pair(false, 0), std::pair(true, 2)}) {
        const std::size_t reads = records ? 260000 : 520000; // about 70 MiB of bytes
        HeldReads held;
        held.populateOnThreads(threads);
        for (int round = 0; round < 2; ++round) {
            std::mt19937_64 random(round);
            for (std::size_t i = 0; i < reads; ++i) {
                const std::string bases = quickRandomBytes(random, 150, "ACGT");
                if (records) {
                    held.appendCanonicalRecord(bases, quickRandomBytes(random, 150, "#+5I"));
                } else {
                    held.appendCanonical(bases);
                }
            }
            ASSERT_EQ(held.count(), reads);
            std::mt19937_64 again(round);
            std::string buffer;
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < reads; ++i) {
                Read read{quickRandomBytes(again, 150, "ACGT"), ""};
                if (records) {
                    read.qualities = quickRandomBytes(again, 150, "#+5I");
                }
                const std::string expected =
                    records ? canonicalRecord(read) : canonical::canonicalRead(read.bases);
                wrong += held.read(i, buffer) != expected ? 1 : 0;
            }
            EXPECT_EQ(wrong, 0u) << "records " << records << ", round " << round;
            HeldReads moved(std::move(held));
            moved.release();
            held.populateOnThreads(threads);
        }
    }
}

// A block made for the reads expected holds them without growing again; a guess too small or
// beyond the capacity limit, or reads whose count the first ones foretell wrongly (short reads
// after long ones), still hold every read.
TEST(HeldReads, ABlockMadeForTheExpectedReadsHoldsThemAll) {
    struct Case {
        std::size_t expected; // bytes
        std::size_t limit;
        std::size_t longReads; // of 150 bases, then short reads of 8
        std::size_t shortReads;
    };
    for (const Case& c : {Case{20000 * 150, SIZE_MAX, 20000, 0}, Case{64, SIZE_MAX, 20000, 0},
                          Case{20000 * 150, 1 << 20, 6000, 0},
                          Case{10000 * 150 + 40000 * 8, SIZE_MAX, 10000, 40000}}) {
        HeldReads held;
        held.limitCapacity(c.limit);
        held.expectBytes(c.expected);
        std::mt19937_64 random(7);
        std::vector<std::string> appended;
        std::size_t capacityFirst = 0;
        std::size_t capacityEarly = 0;
        for (std::size_t i = 0; i < c.longReads + c.shortReads; ++i) {
            appended.push_back(quickRandomBytes(random, i < c.longReads ? 150 : 8, "ACGT"));
            held.appendCanonical(appended.back());
            capacityFirst = i == 0 ? held.capacityBytes() : capacityFirst;
            capacityEarly = i == 5000 ? held.capacityBytes() : capacityEarly;
        }
        // The block is made at once, up to the limit; the entries take 64 KiB at first.
        EXPECT_LE(capacityFirst, std::min(std::max<std::size_t>(c.expected, 1 << 16), c.limit) +
                                     (std::size_t(1) << 16));
        if (c.expected == 20000 * 150 && c.limit == SIZE_MAX) {
            EXPECT_GE(capacityFirst, c.expected);
            EXPECT_EQ(held.capacityBytes(), capacityEarly);
        }
        ASSERT_EQ(held.count(), appended.size());
        std::string buffer;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < appended.size(); ++i) {
            wrong += held.read(i, buffer) != canonical::canonicalRead(appended[i]) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << "expected " << c.expected << ", limit " << c.limit;
    }
}

// A move, to a new set or onto one that holds reads of its own (while the pages of both are
// being faulted in), takes the reads along and leaves a set that holds none and fills again.
TEST(HeldReads, AMoveTakesTheReadsAlongAndLeavesNoneBehind) {
    const auto fill = [](HeldReads& held, int seed, std::size_t reads, std::size_t length) {
        std::mt19937_64 random(seed);
        std::vector<std::string> appended;
        for (std::size_t i = 0; i < reads; ++i) {
            appended.push_back(quickRandomBytes(random, length, "ACGT"));
            held.appendCanonical(appended.back());
        }
        return appended;
    };
    const auto holds = [](const HeldReads& held, const std::vector<std::string>& appended) {
        std::string buffer;
        bool same = held.count() == appended.size();
        for (std::size_t i = 0; i < appended.size() && same; ++i) {
            same = held.read(i, buffer) == canonical::canonicalRead(appended[i]);
        }
        return same;
    };
    for (const auto& [threads, ontoReads] :
         {std::pair(0, false), std::pair(2, false), std::pair(0, true), std::pair(2, true)}) {
        HeldReads source;
        source.populateOnThreads(threads);
        const std::vector<std::string> moved = fill(source, 1, 200000, 150); // about 30 MiB
        HeldReads target;
        target.populateOnThreads(threads);
        if (ontoReads) {
            fill(target, 2, 100000, 200);
        }
        target = std::move(source);
        EXPECT_TRUE(holds(target, moved)) << "threads " << threads << ", onto " << ontoReads;
        EXPECT_EQ(source.count(), 0u);
        EXPECT_EQ(source.bytes(), 0u);
        EXPECT_EQ(source.capacityBytes(), 0u);
        EXPECT_EQ(source.longestRead(), 0u);
        EXPECT_EQ(target.longestRead(), 150u);
        const std::vector<std::string> again = fill(source, 3, 1000, 20);
        EXPECT_TRUE(holds(source, again));
        EXPECT_EQ(source.longestRead(), 20u);
        std::swap(source, target);
        EXPECT_TRUE(holds(source, moved));
        EXPECT_TRUE(holds(target, again));
    }
}

// A lead orders two reads as their bytes do, or ties them only where they share the bases it
// holds; it gives back exactly those bases.
TEST(ReadLead, OrdersAsTheBytesDoAndHoldsItsBases) {
    std::mt19937_64 random(11);
    // Every other pair mostly of A, C, G and T, so that many leads hold 16 bases, and some
    // a byte of another kind among them or just after.
    const std::string alphabets[] = {edgeBytes + "ACGTACGTACGT",
                                     std::string(60, 'A') + std::string(60, 'C') +
                                         std::string(60, 'G') + std::string(60, 'T') + "Nn"};
    for (int i = 0; i < 200000; ++i) {
        const std::string& alphabet = alphabets[i % 2];
        const std::string a = randomBases(random, random() % 20, alphabet);
        const std::string b = random() % 2 == 0 ? randomBases(random, random() % 20, alphabet)
                                                : a.substr(0, random() % (a.size() + 1)) +
                                                      randomBases(random, random() % 3, alphabet);
        const lead::ReadLead leadA = lead::readLead(a.data(), a.size());
        const lead::ReadLead leadB = lead::readLead(b.data(), b.size());
        if (leadA.key < leadB.key) {
            ASSERT_LT(a, b);
        } else if (leadB.key < leadA.key) {
            ASSERT_LT(b, a);
        } else {
            ASSERT_EQ(leadA.bases, leadB.bases);
            ASSERT_EQ(a.substr(0, leadA.bases), b.substr(0, leadB.bases));
        }
        char bases[lead::symbols];
        ASSERT_EQ(lead::writeBases(leadA.key, bases), leadA.bases);
        ASSERT_EQ(std::string(bases, leadA.bases), a.substr(0, leadA.bases));
        const std::size_t exact = static_cast<std::size_t>(
            std::find_if(a.begin(), a.end(),
                         [](char c) { return std::string("ACGT").find(c) == std::string::npos; }) -
            a.begin());
        ASSERT_EQ(leadA.bases, std::min<std::size_t>(exact, lead::symbols)) << a;
    }
}

} // namespace
