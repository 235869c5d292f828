// The merge of a read set's runs and held reads on several threads: its reads cut into ranges at
// keys from the runs' indexes, each range merged on a thread of its own and handed on in order.
// A range of reads from key a up to key b is the merge of each run's reads from a (read from the
// last block that its index puts before a on) and of the held reads from a, up to b; no read is in
// two ranges, and ranges cut at the same key give each copy of it to the later one. The walk reads
// one stream as before, while a thread merges the range it reads and others the ranges after it.
#ifndef RANGE_MERGED_READS_HPP
#define RANGE_MERGED_READS_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/BackgroundWork.hpp"
#include "base/HandOver.hpp"
#include "input/RecordFields.hpp"
#include "readset/HeldReads.hpp"
#include "readset/RunFormat.hpp"
#include "readset/SortedReadStream.hpp"

struct RangeMergeSizes {
    std::size_t threads = 2;
    std::size_t batchBytes = 0; // of the batches handed on
    // What each thread may have merged ahead of the walk, in batches' bytes.
    std::size_t aheadBytes = 0;
};

class RangeMergedReads : public SortedReadStream {
public:
    // `bounds`: the keys the ranges are cut at, in order, each of up to runIndexBytes, or for
    // records whole records. The held reads, sorted, stay while the stream is read.
    RangeMergedReads(std::vector<std::shared_ptr<const SortedRun>> runs, const HeldReads& held,
                     std::vector<std::string> bounds, RangeMergeSizes sizes, RecordFields fields,
                     std::string tempDir);
    ~RangeMergedReads() override;
    RangeMergedReads(const RangeMergedReads&) = delete;
    RangeMergedReads& operator=(const RangeMergedReads&) = delete;

    bool next(std::string_view& read) override;
    // Hands over the next batch merged, whatever size was asked for.
    bool fill(ReadBatch& batch, std::size_t bytes) override;

private:
    // Each thread's ranges, merged one after another, each ended by an empty batch; and the
    // batches handed on, whose memory the thread fills again.
    struct Slot {
        explicit Slot(std::size_t depth) : filled(depth) {}
        HandOver<ReadBatch> filled;
        HandOver<ReadBatch> spent{SIZE_MAX};
    };

    void mergeRanges(std::size_t thread, const StopSignal& stop);
    std::unique_ptr<SortedReadStream> openRange(std::size_t range) const;

    const std::vector<std::shared_ptr<const SortedRun>> runs_;
    const HeldReads& held_;
    const std::vector<std::string> bounds_;
    const RangeMergeSizes sizes_;
    const RecordFields fields_;
    const std::string tempDir_;

    std::vector<std::unique_ptr<Slot>> slots_;
    std::size_t range_ = 0; // being handed on
    bool started_ = false;
    BatchCursor cursor_;
    // Declared last, so that they stop and are joined before what they use goes.
    std::vector<std::unique_ptr<BackgroundWork>> threads_;
};

// The keys to cut a read set into ranges of about `rangeBytes` at: the first bytes of the first
// reads of the runs' blocks, as the bytes of the blocks before them add up. None where the ranges
// would not be more than one, or where a run has no index.
std::vector<std::string> rangeBounds(const std::vector<const SortedRun*>& runs,
                                     const HeldReads& held, std::uint64_t rangeBytes,
                                     RecordFields fields);

#endif
