// Prefetching (double buffering) of a sorted stream: taken from its source on a thread of its own,
// a batch at a time, so that decoding and merging runs, or gathering held reads from all over
// memory, go on while the reader compares what it has.
#ifndef READ_AHEAD_HPP
#define READ_AHEAD_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/BackgroundWork.hpp"
#include "base/HandOver.hpp"
#include "readset/SortedReadStream.hpp"

class ReadAhead : public SortedReadStream {
public:
    ReadAhead(std::unique_ptr<SortedReadStream> source, std::size_t batchBytes);
    ~ReadAhead() override;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    bool next(std::string_view& read) override;
    // Hands over the batch that was read ahead, whatever size was asked for.
    bool fill(ReadBatch& batch, std::size_t bytes) override;
    // The source's held reads, as long as none has been read ahead.
    HeldAhead heldAhead() const override;
    void skip(std::size_t reads) override;

private:
    void produce(const StopSignal& stop);

    std::unique_ptr<SortedReadStream> source_;
    const std::size_t batchBytes_;

    // The batch ready for the reader, and the reader's spent batches, whose memory the producer
    // fills again.
    HandOver<ReadBatch> filled_{1};
    HandOver<ReadBatch> spent_{SIZE_MAX};
    bool ended_ = false; // the source has no more reads, or failed

    BatchCursor cursor_;
    BackgroundWork producer_;
};

#endif
