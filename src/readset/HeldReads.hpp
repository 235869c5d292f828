// Canonical reads held in memory as an arena and an index: their bytes one after another in a
// single block, and an entry per read (its prefix key and where its bytes are) that the sort
// orders. One block instead of a string per read saves the heap its bookkeeping and the sort its
// pointer chasing; it grows with realloc, which moves large blocks by remapping pages rather than
// copying them. The entry holds the read's length and its lead (its leading A, C, G and T, up to
// 16), so the block holds only the bytes after those. A read of A, C, G and T alone holds those
// bytes packed four to a byte (PackedBases.hpp), which is most reads of most files: the memory
// they take then holds about three times the reads, and so do the runs that a budget writes. A
// record packs its bases so too, its qualities and annotation after them as they are; the
// qualities of a record without an annotation are coded in fewer bits where the set's qualities
// take few values (QualityCodes.hpp): the codes are chosen from the first qualities the set is
// given, and a record with a quality they lack holds its qualities as they are.
#ifndef HELD_READS_HPP
#define HELD_READS_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "input/ReadBatches.hpp"
#include "input/RecordFields.hpp"
#include "readset/CanonicalRead.hpp"
#include "readset/ClearedOnMove.hpp"
#include "readset/HeapBlock.hpp"
#include "readset/LeadSort.hpp"
#include "readset/PackedBases.hpp"
#include "readset/PagePopulation.hpp"
#include "readset/QualityCodes.hpp"
#include "readset/ReadLead.hpp"

// The threads that fault in the pages of one block of held reads ahead of them, at most: with
// two, a load hardly ever waits for its pages.
constexpr int mostPagePopulationThreads = 2;

class HeldReads {
public:
    HeldReads() = default;
    ~HeldReads();
    // A move takes the reads along and leaves none behind.
    HeldReads(HeldReads&& other) noexcept = default;
    HeldReads& operator=(HeldReads&& other) noexcept = default;
    HeldReads(const HeldReads&) = delete;
    HeldReads& operator=(const HeldReads&) = delete;

    // Appends the canonical form of the read.
    void appendCanonical(std::string_view read) {
        appendCanonicalForm(
            canonicalBases(read, canonical::reverseComplementIsSmaller(read.data(), read.size())));
    }
    // Appends a read as it is: in its canonical form already, or to be held as sequenced.
    void appendCanonicalForm(std::string_view form) {
        const lead::ReadLead readLead = lead::readLead(form.data(), leadBytes(form.size()));
        const std::size_t rest = form.size() - readLead.bases;
        if (readLead.bases == lead::symbols && rest > 0 &&
            packed::allBases(form.data() + lead::symbols, rest)) {
            appendWithLead(readLead, form.size(), packed::bytesFor(rest), packedRead,
                           [form, rest](std::size_t from, char* to) {
                               packed::pack(form.data() + from, rest,
                                            reinterpret_cast<unsigned char*>(to));
                           });
        } else {
            appendWithLead(readLead, form.size(), rest, asTheyAre,
                           [form](std::size_t from, char* to) {
                               std::memcpy(to, form.data() + from, form.size() - from);
                           });
        }
    }

    // Appends the canonical record of the read and its qualities, of the read's length: its
    // bases, then its qualities. Held records are sorted by sort() given fields with qualities.
    void appendCanonicalRecord(std::string_view read, std::string_view quality) {
        const std::size_t n = read.size();
        const int order = canonical::compareWithReverseComplement(read.data(), n);
        appendRecordOf(canonicalBases(read, order > 0), quality,
                       canonical::qualitiesReversed(quality, order));
    }
    // Appends a record as it is: in its canonical form already, or to be held as sequenced.
    void appendCanonicalRecordForm(std::string_view bases, std::string_view quality) {
        appendRecordOf(bases, quality, false);
    }

    // Appends a record with its annotation: its bases and qualities in their canonical form,
    // or, where `asTheyAre`, as they are; then the annotation and its length.
    void appendAnnotatedRecord(std::string_view read, std::string_view quality, bool qualities,
                               std::string_view annotation, bool asTheyAre) {
        const std::size_t n = read.size();
        const int order = asTheyAre ? 0 : canonical::compareWithReverseComplement(read.data(), n);
        const bool basesReversed = order > 0;
        const bool qualitiesReversed =
            qualities && !asTheyAre && canonical::qualitiesReversed(quality, order);
        const std::size_t qualityBytes = qualities ? n : 0;
        const std::size_t tail =
            qualityBytes + annotation.size() + RecordFields::annotationLengthBytes;
        const auto writeTail = [=](char* to) {
            if (qualityBytes > 0) {
                canonical::writeQualities(quality, qualitiesReversed, to);
                to += qualityBytes;
            }
            std::memcpy(to, annotation.data(), annotation.size());
            writeAnnotationLength(annotation.size(), to + annotation.size());
        };
        const std::string_view bases = canonicalBases(read, basesReversed);
        const lead::ReadLead readLead = lead::readLead(bases.data(), leadBytes(n));
        const std::size_t rest = n - readLead.bases;
        if (readLead.bases == lead::symbols && packed::bytesFor(rest) + countBytes < rest &&
            packed::allBases(bases.data() + lead::symbols, rest)) {
            // The count of bases goes first, since neither the record's length nor its fields
            // tell it; where that takes more than packing saves, the bases stay as they are.
            appendWithLead(readLead, n + tail, countBytes + packed::bytesFor(rest) + tail,
                           packedAnnotated, [=](std::size_t from, char* to) {
                               const auto count = static_cast<std::uint32_t>(n);
                               std::memcpy(to, &count, countBytes);
                               to += countBytes;
                               packed::pack(bases.data() + from, n - from,
                                            reinterpret_cast<unsigned char*>(to));
                               writeTail(to + packed::bytesFor(n - from));
                           });
        } else {
            appendWithLead(readLead, n + tail, n + tail - readLead.bases, Packing::asTheyAre,
                           [=](std::size_t from, char* to) {
                               std::memcpy(to, bases.data() + from, n - from);
                               writeTail(to + (n - from));
                           });
        }
    }

    // Appends the batch's i-th record, with the fields it carries, in its canonical form unless
    // the fields take the bases as sequenced; `inForm`: the batch's records are in the form they
    // are held in already.
    void appendRecord(const RecordBatch& batch, std::size_t i, RecordFields fields, bool inForm) {
        const std::string_view read = batch.reads[i];
        if (!qualityCodesChosen_ && fields.qualities && !fields.annotated()) {
            chooseQualityCodes(batch.qualities.data() + i, batch.size() - i);
        }
        const bool asTheyAre = inForm || fields.asSequenced;
        if (fields.annotated()) {
            appendAnnotatedRecord(read, fields.qualities ? batch.qualities[i] : std::string_view(),
                                  fields.qualities, batch.annotations[i], asTheyAre);
        } else if (!fields.qualities) {
            asTheyAre ? appendCanonicalForm(read) : appendCanonical(read);
        } else if (asTheyAre) {
            appendCanonicalRecordForm(read, batch.qualities[i]);
        } else {
            appendCanonicalRecord(read, batch.qualities[i]);
        }
    }

    // At most what a read of n bytes adds to bytes(); a record counts its bases, qualities and
    // annotation (RecordFields::recordBytes).
    static constexpr std::size_t bytesOf(std::size_t n) {
        return (n >= lengthEscape ? sizeof(std::uint32_t) : 0) + n + sizeof(Entry);
    }

    std::size_t count() const { return entries_.used(); }
    std::size_t longestRead() const { return marks_->longestRead; }
    // The bytes of the reads as they are given back, which packed reads take far fewer of here.
    std::size_t readBytes() const { return marks_->readBytes; }
    // The memory the reads take: their bytes and their entries.
    std::size_t bytes() const { return arena_.used() + entries_.used() * sizeof(Entry); }

    // Orders the records as records of `fields` are ordered (canonical::compareRecords), on the
    // task scheduler's threads.
    void sort(RecordFields fields = {});

    // The i-th read or record: in order once sorted, else in the order of appending.
    std::size_t readSize(std::size_t i) const { return stored(entries_.data()[i]).size; }
    // Writes the i-th read to [to, to + readSize(i)).
    void copyRead(std::size_t i, char* to) const {
        const Stored read = stored(entries_.data()[i]);
        const std::size_t leading = lead::writeBases(entries_.data()[i].lead, to);
        // A read that its lead holds whole has no bytes in the block, which may not even exist.
        if (read.packed) {
            const std::size_t packedBases = read.bases - leading;
            packed::unpack(reinterpret_cast<const unsigned char*>(read.rest), packedBases,
                           to + leading);
            const char* qualities = read.rest + packed::bytesFor(packedBases);
            if (read.coded) {
                qualityCodes_.decode(reinterpret_cast<const unsigned char*>(qualities),
                                     read.size - read.bases, to + read.bases);
            } else if (read.size > read.bases) {
                std::memcpy(to + read.bases, qualities, read.size - read.bases);
            }
        } else if (read.size > leading) {
            std::memcpy(to + leading, read.rest, read.size - leading);
        }
    }
    // Whether the i-th read is held packed, all of it A, C, G and T.
    bool heldPacked(std::size_t i) const { return packingOf(entries_.data()[i]) == packedRead; }
    // Writes the bases of such a read packed, as PackedBases.hpp packs them, to
    // [to, to + packed::bytesFor(readSize(i))): the lead's, then the block's as they are.
    void copyPackedBases(std::size_t i, unsigned char* to) const {
        const Entry& entry = entries_.data()[i];
        const Stored read = stored(entry);
        const std::uint32_t leading = lead::packedBases(entry.lead);
        for (std::size_t b = 0; b < sizeof leading; ++b) {
            to[b] = static_cast<unsigned char>(leading >> (24 - 8 * b));
        }
        std::memcpy(to + sizeof leading, read.rest, packed::bytesFor(read.size - lead::symbols));
    }
    // The i-th read, in `buffer`.
    std::string_view read(std::size_t i, std::string& buffer) const {
        const std::size_t n = readSize(i);
        if (buffer.size() < n) {
            buffer.resize(n);
        }
        copyRead(i, buffer.data());
        return std::string_view(buffer.data(), n);
    }

    // A hint that read(i) comes soon. Inlined where it is called: GCC finds a function that
    // does nothing but prefetch free of side effects and drops each call to it, prefetches and
    // all, before it would inline it.
    __attribute__((always_inline)) void prefetch(std::size_t i) const {
        if (i < count()) {
            const char* rest = arena_.data() + (entries_.data()[i].tail & offsetMask);
            // Bytes that start late in a cache line end in the next.
            __builtin_prefetch(rest);
            __builtin_prefetch(rest + 63);
        }
    }

    // Whether the i-th read is the j-th of `other`, compared where both are held. Equal leads
    // hold the same leading bases, so only the bytes after those are compared; a read is packed
    // exactly when its bytes after those are all A, C, G and T, so the same reads are held alike.
    // Qualities coded are compared as such where both sets have the same codes.
    bool sameRead(std::size_t i, const HeldReads& other, std::size_t j) const {
        const Entry& mine = entries_.data()[i];
        const Entry& theirs = other.entries_.data()[j];
        if (mine.lead != theirs.lead) {
            return false;
        }
        if ((packingOf(mine) == codedRecord || packingOf(theirs) == codedRecord) &&
            qualityCodes_ != other.qualityCodes_) {
            return sameLetters(i, other, j);
        }
        if ((mine.tail >> packingShift) != (theirs.tail >> packingShift)) {
            return false;
        }
        const Stored a = stored(mine);
        const Stored b = other.stored(theirs);
        const std::size_t rest = a.restBytes(lead::basesOf(mine.lead), qualityCodes_.bits());
        return a.size == b.size && a.bases == b.bases &&
               (rest == 0 || std::memcmp(a.rest, b.rest, rest) == 0);
    }

    // The most bytes the reads are expected to take: the blocks grow by half as they fill, but
    // not far beyond this, since an address-space limit counts what they reserve.
    void limitCapacity(std::size_t bytes) { capacityLimit_ = bytes; }
    // Makes the block, once it is first needed, large enough for `bytes` (within the capacity
    // limit) rather than growing it step by step, each step remapping it on every core; the
    // entries then grow to the count that the reads so far foretell.
    void expectBytes(std::size_t bytes) { expectedBytes_ = bytes; }
    // How many threads of their own fault in the pages of the block ahead of the reads, as the
    // run plan decides, up to mostPagePopulationThreads; the thread appending them, passed by
    // every read, then spends no time on them.
    void populateOnThreads(int threads) {
        if (threads < 0 || threads > mostPagePopulationThreads) {
            throw std::invalid_argument("more threads to fault in pages than a block has room for");
        }
        populationThreads_ = threads;
    }

    // Forgets the reads and keeps the memory for the next ones.
    void clear() {
        arena_.forget();
        entries_.forget();
        marks_->longestRead = 0;
        marks_->readBytes = 0;
    }
    // Forgets the reads and gives their memory back.
    void release();
    // The bytes of the block and the entries, whether used or not.
    std::size_t capacityBytes() const {
        return arena_.capacity() + entries_.capacity() * sizeof(Entry);
    }

private:
    // The read's lead, then its length above how its bytes after those the lead holds are held
    // (Packing's bits), above the offset of those bytes in the block. A length too large for its
    // bits stands in the block before the bytes.
    using Entry = LeadEntry;
    static constexpr unsigned offsetBits = 39;
    static constexpr unsigned packingShift = offsetBits;
    static constexpr unsigned lengthShift = packingShift + 3;
    static constexpr std::uint64_t offsetMask = (std::uint64_t(1) << offsetBits) - 1;
    static constexpr std::size_t lengthEscape = (std::size_t(1) << (64 - lengthShift)) - 1;
    static constexpr std::size_t maxReadLength = 0xFFFFFFFFu;

    static constexpr std::size_t leadBytes(std::size_t n) {
        return n < lead::symbols ? n : lead::symbols;
    }

    // How the bytes of a read after its lead are held: as they are, packed, or those of a record
    // of bases and as many qualities, its bases packed and its qualities as they are or coded.
    // A packed record with an annotation holds the count of its bases before them.
    static constexpr std::size_t countBytes = sizeof(std::uint32_t);
    enum Packing : unsigned {
        asTheyAre = 0,
        packedRead = 1,
        packedRecord = 2,
        codedRecord = 3,
        packedAnnotated = 4
    };
    static Packing packingOf(const Entry& entry) {
        return static_cast<Packing>((entry.tail >> packingShift) & 7);
    }

    // A read as the block holds it: its length, and its bytes after those of its lead, packed
    // or as they are. A packed record's bases after the lead are packed, its qualities after
    // them as they are or coded.
    struct Stored {
        std::size_t size;
        const char* rest;
        bool packed;
        bool coded;
        std::size_t bases; // the first of the `size` bytes that are bases
        // The bytes at `rest`, after the `leading` bases of the lead, where codes take
        // `qualityBits` a quality.
        std::size_t restBytes(std::size_t leading, unsigned qualityBits) const {
            if (!packed) {
                return size - leading;
            }
            const std::size_t qualities = size - bases;
            return packed::bytesFor(bases - leading) +
                   (coded ? (qualities * qualityBits + 7) / 8 : qualities);
        }
    };

    Stored stored(const Entry& entry) const { return storedIn(arena_.data(), entry); }
    static Stored storedIn(const char* arena, const Entry& entry) {
        const char* record = arena + (entry.tail & offsetMask);
        std::size_t size = entry.tail >> lengthShift;
        const Packing packing = packingOf(entry);
        if (size == lengthEscape) {
            std::uint32_t length;
            std::memcpy(&length, record, sizeof length);
            size = length;
            record += sizeof length;
        }
        std::size_t bases = packing == packedRecord || packing == codedRecord ? size / 2 : size;
        if (packing == packedAnnotated) {
            std::uint32_t count;
            std::memcpy(&count, record, countBytes);
            bases = count;
            record += countBytes;
        }
        return Stored{size, record, packing != asTheyAre, packing == codedRecord, bases};
    }

    // The read, or where `reversed` its reverse complement, written out once in reversed_ to be
    // packed from there.
    std::string_view canonicalBases(std::string_view read, bool reversed) {
        if (!reversed) {
            return read;
        }
        if (reversed_.size() < read.size()) {
            reversed_.resize(read.size());
        }
        canonical::writeCanonicalBytes(read, true, 0, read.size(), reversed_.data());
        return std::string_view(reversed_.data(), read.size());
    }

    // Codes the qualities, reversed where `reversed`, to codedQualities_, where all have codes.
    bool encodeQualities(std::string_view quality, bool reversed) {
        const std::size_t n = quality.size();
        if (qualityCodes_.bits() == 0) {
            return false;
        }
        const char* qualities = quality.data();
        if (reversed) {
            if (reversedQualities_.size() < n) {
                reversedQualities_.resize(n);
            }
            canonical::writeQualities(quality, true, reversedQualities_.data());
            qualities = reversedQualities_.data();
        }
        if (codedQualities_.size() < qualityCodes_.bytesFor(n)) {
            codedQualities_.resize(qualityCodes_.bytesFor(n));
        }
        return qualityCodes_.encode(qualities, n, codedQualities_.data());
    }

    // Whether the i-th read is the j-th of `other`, compared as letters.
    bool sameLetters(std::size_t i, const HeldReads& other, std::size_t j) const;

    // Chooses the codes of qualities from the values of the n qualities at `first`, once.
    void chooseQualityCodes(const std::string_view* first, std::size_t n);

    // Appends the record of `bases` and their qualities, reversed where `qualitiesReversed`:
    // where the bases after the lead are all A, C, G and T, those packed, then the qualities.
    void appendRecordOf(std::string_view bases, std::string_view quality, bool qualitiesReversed) {
        const std::size_t n = bases.size();
        if (!qualityCodesChosen_) {
            chooseQualityCodes(&quality, 1);
        }
        const lead::ReadLead readLead = lead::readLead(bases.data(), leadBytes(n));
        const bool packs = readLead.bases == lead::symbols && n > lead::symbols &&
                           packed::allBases(bases.data() + lead::symbols, n - lead::symbols);
        if (packs && encodeQualities(quality, qualitiesReversed)) {
            const unsigned char* codes = codedQualities_.data();
            const std::size_t codeBytes = qualityCodes_.bytesFor(n);
            appendWithLead(readLead, 2 * n, packed::bytesFor(n - lead::symbols) + codeBytes,
                           codedRecord, [=](std::size_t from, char* to) {
                               auto* packedTo = reinterpret_cast<unsigned char*>(to);
                               packed::pack(bases.data() + from, n - from, packedTo);
                               std::memcpy(packedTo + packed::bytesFor(n - from), codes, codeBytes);
                           });
        } else if (packs) {
            appendWithLead(readLead, 2 * n, packed::bytesFor(n - lead::symbols) + n, packedRecord,
                           [=](std::size_t from, char* to) {
                               packed::pack(bases.data() + from, n - from,
                                            reinterpret_cast<unsigned char*>(to));
                               canonical::writeQualities(quality, qualitiesReversed,
                                                         to + packed::bytesFor(n - from));
                           });
        } else {
            appendWithLead(readLead, 2 * n, 2 * n - readLead.bases, asTheyAre,
                           [=](std::size_t from, char* to) {
                               std::memcpy(to, bases.data() + from, n - from);
                               canonical::writeQualities(quality, qualitiesReversed,
                                                         to + (n - from));
                           });
        }
    }

    // Appends a read of `stored` bytes with its lead, whose bytes after the lead take `restBytes`
    // in the block, packed or not.
    template <typename WriteRest>
    void appendWithLead(lead::ReadLead readLead, std::size_t stored, std::size_t restBytes,
                        Packing packing, WriteRest writeRest) {
        if (stored > maxReadLength) {
            throwReadTooLong();
        }
        const bool escaped = stored >= lengthEscape;
        const std::size_t recordSize = (escaped ? sizeof(std::uint32_t) : 0) + restBytes;
        if (arena_.used() + recordSize > marks_->arenaGrowAt ||
            entries_.used() == entries_.populated()) {
            grow(recordSize);
        }
        char* record = arena_.data() + arena_.used();
        if (escaped) {
            const auto length = static_cast<std::uint32_t>(stored);
            std::memcpy(record, &length, sizeof length);
            record += sizeof length;
        }
        if (recordSize > 0) {
            writeRest(readLead.bases, record);
        }
        const std::uint64_t size = escaped ? lengthEscape : stored;
        entries_.data()[entries_.used()] =
            Entry{readLead.key,
                  (size << lengthShift) | (std::uint64_t(packing) << packingShift) | arena_.used()};
        arena_.use(recordSize);
        entries_.use(1);
        marks_->longestRead = stored > marks_->longestRead ? stored : marks_->longestRead;
        marks_->readBytes += stored;
    }

    [[noreturn]] static void throwReadTooLong();
    void grow(std::size_t recordSize);
    // Faults in the pages of the block ahead of the reads, on a thread of its own where there
    // may be one.
    void populateAhead(std::size_t needed);
    // Waits for the pages being faulted in, before the block moves or goes.
    void settlePopulation();

    // Each serves one request at a time; a request goes to whichever is free. Declared before
    // the blocks, so that a move assigns them first: the threads faulting in the pages of the
    // block that goes have ended by the time it goes.
    std::array<std::unique_ptr<PagePopulation>, mostPagePopulationThreads> populations_;
    int populationThreads_ = 0;
    HeapBlock<char> arena_;
    HeapBlock<Entry> entries_; // as many used as there are reads
    std::size_t capacityLimit_ = SIZE_MAX;
    std::size_t expectedBytes_ = 0;
    // What the reads so far have set, which a move leaves as for no reads.
    struct Marks {
        std::size_t arenaGrowAt = 0; // the size of the reads' bytes at which grow() is called
        std::size_t longestRead = 0;
        std::size_t readBytes = 0;
    };
    ClearedOnMove<Marks> marks_;
    std::string reversed_;          // the reverse complement of the read being appended
    std::string reversedQualities_; // the qualities of the record being appended, reversed
    std::vector<unsigned char> codedQualities_; // and coded
    QualityCodes qualityCodes_;
    bool qualityCodesChosen_ = false;

public:
    // The most bytes of reads the block can address.
    static constexpr std::size_t maxArenaBytes = offsetMask + 1;
};

#endif
