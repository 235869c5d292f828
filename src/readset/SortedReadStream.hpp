// A stream of reads in byte order: held reads after their sort, a sorted run on disk, or the
// merge of several of these.
#ifndef SORTED_READ_STREAM_HPP
#define SORTED_READ_STREAM_HPP

#include <cstddef>
#include <string_view>
#include <vector>

class HeldReads;

// Reads one after another in one buffer.
struct ReadBatch {
    std::vector<char> bytes;
    std::vector<std::size_t> ends; // of each read in `bytes`

    std::size_t size() const { return ends.size(); }
    std::string_view read(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(bytes.data() + begin, ends[i] - begin);
    }
    void clear() {
        bytes.clear();
        ends.clear();
    }
};

// The reads a stream gives from its next on, where they are held in memory: those of `held`
// from `first` on.
struct HeldAhead {
    const HeldReads* held = nullptr;
    std::size_t first = 0;
};

class SortedReadStream {
public:
    virtual ~SortedReadStream() = default;

    // Sets `read` to the next read (valid until the next call) and returns true, or returns
    // false at the end.
    virtual bool next(std::string_view& read) = 0;

    // Replaces the batch's reads with the next reads, about `bytes` of them (at least one);
    // returns false, with the batch empty, at the end.
    virtual bool fill(ReadBatch& batch, std::size_t bytes);

    // The held reads that the stream gives next, when it gives held reads and has taken none of
    // them ahead, so that a reader can compare them where they are rather than in batches; the
    // reader then passes over those it took with skip(). Other streams have none.
    virtual HeldAhead heldAhead() const { return HeldAhead(); }
    // Passes over the next `reads` reads.
    virtual void skip(std::size_t reads);
};

// A read at a time from a stream that hands on whole batches: the batch being read, filled again
// through the stream's fill() once every read of it is taken.
class BatchCursor {
public:
    bool next(SortedReadStream& stream, std::string_view& read) {
        if (next_ == batch_.size()) {
            next_ = 0;
            if (!stream.fill(batch_, 0)) {
                return false;
            }
        }
        read = batch_.read(next_++);
        return true;
    }
    // Whether reads of the batch are left to take.
    bool holdsReads() const { return next_ != batch_.size(); }

private:
    ReadBatch batch_;
    std::size_t next_ = 0;
};

#endif
