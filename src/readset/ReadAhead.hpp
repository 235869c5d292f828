// Prefetching (double buffering) of a sorted stream: taken from its source on a thread of its own,
// a batch at a time, so that decoding and merging runs, or gathering held reads from all over
// memory, go on while the reader compares what it has.
#ifndef READ_AHEAD_HPP
#define READ_AHEAD_HPP

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "base/BackgroundWork.hpp"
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

    std::mutex mutex_;
    std::condition_variable changed_;
    ReadBatch filled_; // the batch ready for the reader
    bool filledReady_ = false;
    bool ended_ = false; // the source has no more reads, or failed

    ReadBatch current_; // the batch being read
    std::size_t nextRead_ = 0;
    BackgroundWork producer_;
};

#endif
