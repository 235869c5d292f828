// Canonical reads held in memory: their bytes one after another in a single block, and an
// entry per read that the sort orders. One block instead of a string per read saves the heap
// its bookkeeping and the sort its pointer chasing; it grows with realloc, which moves large
// blocks by remapping pages rather than copying them.
#ifndef HELD_READS_HPP
#define HELD_READS_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "readset/CanonicalRead.hpp"

class HeldReads {
public:
    HeldReads() = default;
    ~HeldReads();
    HeldReads(HeldReads&& other) noexcept;
    HeldReads& operator=(HeldReads&& other) noexcept;
    HeldReads(const HeldReads&) = delete;
    HeldReads& operator=(const HeldReads&) = delete;

    // Appends the canonical form of the read.
    void appendCanonical(std::string_view read) {
        append(read.size(), read.size(),
               [read](char* bytes) { canonical::writeCanonicalRead(read, bytes); });
    }
    // Appends a read that is in its canonical form already.
    void appendCanonicalForm(std::string_view form) {
        append(form.size(), form.size(),
               [form](char* bytes) { std::memcpy(bytes, form.data(), form.size()); });
    }

    // Appends the canonical record of the read and its qualities, of the read's length: its
    // bases, then its qualities. Held records are sorted by sort(true).
    void appendCanonicalRecord(std::string_view read, std::string_view quality) {
        const std::size_t n = read.size();
        append(n, 2 * n, [read, quality, n](char* bytes) {
            canonical::writeCanonicalRecord(read, quality, bytes, bytes + n);
        });
    }

    // What a read of n bytes adds to bytes(); a record counts its bases and qualities.
    static constexpr std::size_t bytesOf(std::size_t n) {
        return sizeof(std::uint32_t) + n + sizeof(Entry);
    }

    std::size_t count() const { return count_; }
    std::size_t longestRead() const { return longestRead_; }
    // The memory the reads take: their bytes and their entries.
    std::size_t bytes() const { return arenaSize_ + count_ * sizeof(Entry); }

    // Orders the reads in byte order, or records by bases and then qualities (on the task
    // scheduler's threads).
    void sort(bool qualities = false);

    // The i-th read or record: in order once sorted, else in the order of appending.
    std::string_view read(std::size_t i) const {
        const char* record = arena_ + (entries_[i].tail & offsetMask);
        std::uint32_t length;
        std::memcpy(&length, record, sizeof length);
        return std::string_view(record + sizeof length, length);
    }

    // A hint that read(i) comes soon.
    void prefetch(std::size_t i) const {
        if (i < count_) {
            __builtin_prefetch(arena_ + (entries_[i].tail & offsetMask));
        }
    }

    // The most bytes the reads are expected to take: the blocks grow by half as they fill, but
    // not far beyond this, since an address-space limit counts what they reserve.
    void limitCapacity(std::size_t bytes) { capacityLimit_ = bytes; }

    // Forgets the reads and keeps the memory for the next ones.
    void clear() {
        arenaSize_ = 0;
        count_ = 0;
        longestRead_ = 0;
    }
    // Forgets the reads and gives their memory back.
    void release();
    // The bytes of the block and the entries, whether used or not.
    std::size_t capacityBytes() const { return arenaCapacity_ + entryCapacity_ * sizeof(Entry); }

private:
    // The read's first eight bytes as a big-endian number (zero past its end), then its next
    // three bytes above the record's offset in the block. Most comparisons of the sort are
    // settled by these numbers alone.
    struct Entry {
        std::uint64_t lead;
        std::uint64_t tail;
    };
    static constexpr unsigned offsetBits = 40;
    static constexpr std::uint64_t offsetMask = (std::uint64_t(1) << offsetBits) - 1;
    static constexpr std::size_t maxReadLength = 0xFFFFFFFFu;

    static Entry makeEntry(const char* bytes, std::size_t n, std::size_t offset) {
        unsigned char key[11] = {};
        std::memcpy(key, bytes, n < sizeof key ? n : sizeof key);
        std::uint64_t lead = 0;
        for (int i = 0; i < 8; ++i) {
            lead = (lead << 8) | key[i];
        }
        const std::uint64_t next =
            (std::uint64_t(key[8]) << 16) | (std::uint64_t(key[9]) << 8) | std::uint64_t(key[10]);
        return Entry{lead, (next << offsetBits) | offset};
    }

    // Appends a read of `stored` bytes whose first `bases` are its bases, which its entry is
    // made of; `write` puts them in place.
    template <typename Write> void append(std::size_t bases, std::size_t stored, Write write) {
        if (stored > maxReadLength) {
            throwReadTooLong();
        }
        const std::size_t recordSize = sizeof(std::uint32_t) + stored;
        if (arenaSize_ + recordSize > arenaPopulated_ || count_ == entriesPopulated_) {
            grow(recordSize);
        }
        char* record = arena_ + arenaSize_;
        const auto length = static_cast<std::uint32_t>(stored);
        std::memcpy(record, &length, sizeof length);
        char* bytes = record + sizeof length;
        write(bytes);
        entries_[count_] = makeEntry(bytes, bases, arenaSize_);
        arenaSize_ += recordSize;
        ++count_;
        longestRead_ = stored > longestRead_ ? stored : longestRead_;
    }

    [[noreturn]] static void throwReadTooLong();
    void grow(std::size_t recordSize);

    char* arena_ = nullptr;
    std::size_t arenaSize_ = 0;
    std::size_t arenaCapacity_ = 0;
    std::size_t arenaPopulated_ = 0; // bytes of the block whose pages are in place
    Entry* entries_ = nullptr;
    std::size_t count_ = 0;
    std::size_t entryCapacity_ = 0;
    std::size_t entriesPopulated_ = 0; // entries whose pages are in place
    std::size_t capacityLimit_ = SIZE_MAX;
    std::size_t longestRead_ = 0;

public:
    // The most bytes of reads the block can address.
    static constexpr std::size_t maxArenaBytes = offsetMask + 1;
};

#endif
