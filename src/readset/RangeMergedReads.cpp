/*
 * Cuts a sorted read set into key ranges, merges them on background threads, and hands the batches
 * to one caller in key order. The constructor gives each thread a slot of two queues: filled
 * batches go to the caller, spent ones come back for reuse. The first fill() starts the threads.
 * Ranges are dealt out in turn, so the caller finds the next one by going round the slots, and an
 * empty batch tells it to move on. rangeBounds() picks the cutting keys from the runs' block
 * indexes, to be passed to the constructor.
 */
#include "readset/RangeMergedReads.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "readset/CanonicalRead.hpp"
#include "readset/HeldReadsCursor.hpp"
#include "readset/MergedReads.hpp"

namespace {

// The first held read that is not before `key`.
std::size_t firstHeldFrom(const HeldReads& held, const std::string& key, RecordFields fields) {
    std::string buffer;
    std::size_t low = 0;
    std::size_t high = held.count();
    // Reads before `low` are before the key, and reads from `high` on are not. Reads equal to the
    // key stay on the high side, so the first of several copies is found; with no held reads the
    // answer is 0.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (canonical::recordLess(held.read(middle, buffer), key, fields)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// The last block of the run whose first bytes are before `key`, where a reader of the reads from
// `key` on starts: every read before that block is before the key too (RunBlock). The first block
// where there is none.
std::size_t blockBefore(const SortedRun& run, const std::string& key, RecordFields fields) {
    // A block that starts exactly at the key is not enough, as copies of that read may end the
    // block before it. With first bytes A, C, C, G and key C, `after` is block 1 and the answer is
    // block 0.
    const auto after =
        std::partition_point(run.blocks.begin(), run.blocks.end(), [&](const RunBlock& block) {
            return canonical::recordLess(block.first, key, fields);
        });
    return after == run.blocks.begin() ? 0
                                       : static_cast<std::size_t>(after - run.blocks.begin()) - 1;
}

} // namespace

RangeMergedReads::RangeMergedReads(std::vector<std::shared_ptr<const SortedRun>> runs,
                                   const HeldReads& held, std::vector<std::string> bounds,
                                   RangeMergeSizes sizes, RecordFields fields, std::string tempDir)
    : runs_(std::move(runs)), held_(held), bounds_(std::move(bounds)), sizes_(sizes),
      fields_(fields), tempDir_(std::move(tempDir)) {
    if (sizes_.threads == 0) {
        throw std::invalid_argument("a merge of ranges on no thread");
    }
    for (const std::shared_ptr<const SortedRun>& run : runs_) {
        if (!run->indexed) {
            throw std::invalid_argument("a merge of ranges of a run without an index");
        }
    }
    // Records are cut at whole records.
    for (const std::string& bound : bounds_) {
        // A longer key could start a reader too late: were four bytes indexed, a block starting at
        // ACGTT would show as ACGT and pass for one before the key ACGTC.
        if (!fields_.qualities && !fields_.annotated() && bound.size() > runIndexBytes) {
            throw std::invalid_argument("a range of a merge cut at a key longer than an index's");
        }
    }
    for (std::size_t i = 0; i < sizes_.threads; ++i) {
        slots_.push_back(std::make_unique<Slot>(std::max<std::size_t>(1, sizes_.aheadBytes)));
        threads_.push_back(std::make_unique<BackgroundWork>());
    }
}

RangeMergedReads::~RangeMergedReads() {
    // All are asked to stop before the first is joined, so that they wind down together.
    for (const std::unique_ptr<BackgroundWork>& thread : threads_) {
        thread->requestStop();
    }
}

std::unique_ptr<SortedReadStream> RangeMergedReads::openRange(std::size_t range) const {
    // Two bounds make three ranges; a null pointer leaves the first open below and the last open
    // above. The pointers go into `bounds_`, which must outlive the stream.
    const std::string* from = range == 0 ? nullptr : &bounds_[range - 1];
    const std::string* below = range == bounds_.size() ? nullptr : &bounds_[range];
    std::vector<std::unique_ptr<SortedReadStream>> sources;
    for (const std::shared_ptr<const SortedRun>& run : runs_) {
        const std::size_t block = from == nullptr ? 0 : blockBefore(*run, *from, fields_);
        sources.push_back(std::make_unique<RunReader>(run, block, tempDir_));
    }
    if (held_.count() > 0) {
        auto cursor = std::make_unique<HeldReadsCursor>(held_);
        cursor->skip(from == nullptr ? 0 : firstHeldFrom(held_, *from, fields_));
        sources.push_back(std::move(cursor));
    }
    return std::make_unique<MergedReads>(std::move(sources), fields_, MergedRange{from, below});
}

void RangeMergedReads::mergeRanges(std::size_t thread, const StopSignal& stop) {
    Slot& slot = *slots_[thread];
    // However it ends, the walk must learn that nothing more comes, and what it failed with.
    try {
        // With three threads, thread 1 merges ranges 1, 4, 7 and so on; fill() relies on the same
        // order.
        for (std::size_t range = thread; range <= bounds_.size(); range += sizes_.threads) {
            const std::unique_ptr<SortedReadStream> reads = openRange(range);
            ReadBatch batch;
            slot.spent.tryPop(batch);
            while (reads->fill(batch, sizes_.batchBytes)) {
                const std::size_t bytes =
                    batch.bytes.size() + batch.ends.size() * sizeof(std::size_t);
                slot.filled.push(std::move(batch), stop, bytes);
                batch = ReadBatch();
                slot.spent.tryPop(batch);
            }
            // An empty batch ends the range.
            slot.filled.push(ReadBatch(), stop, 1);
        }
    } catch (const WorkStopped&) {
    } catch (...) {
        // The return keeps a failed queue from being closed as if it had ended normally.
        slot.filled.fail(std::current_exception());
        return;
    }
    slot.filled.close();
}

bool RangeMergedReads::fill(ReadBatch& batch, std::size_t) {
    // Nothing is merged before it is asked for: an answer known from the counts merges nothing.
    if (!started_) {
        started_ = true;
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            threads_[i]->start([this, i](const StopSignal& stop) { mergeRanges(i, stop); });
        }
    }
    while (range_ <= bounds_.size()) {
        // With three threads, range 4 is the second that slot 1 delivers.
        Slot& slot = *slots_[range_ % sizes_.threads];
        if (batch.bytes.capacity() > 0) {
            slot.spent.push(std::move(batch), StopSignal::never());
        }
        batch = ReadBatch();
        if (!slot.filled.pop(batch, StopSignal::never())) {
            throw std::logic_error("a range of the merge ended before its end");
        }
        if (batch.size() > 0) {
            return true;
        }
        ++range_;
    }
    // Every range's end marker has been taken by now, so no thread still waits for room in its
    // queue and the joins can finish.
    batch.clear();
    for (const std::unique_ptr<BackgroundWork>& thread : threads_) {
        thread->join();
    }
    return false;
}

bool RangeMergedReads::next(std::string_view& read) {
    return cursor_.next(*this, read);
}

std::vector<std::string> rangeBounds(const std::vector<const SortedRun*>& runs,
                                     const HeldReads& held, std::uint64_t rangeBytes,
                                     RecordFields fields) {
    std::vector<const RunBlock*> blocks;
    std::uint64_t inRuns = 0;
    for (const SortedRun* run : runs) {
        if (!run->indexed) {
            return {};
        }
        for (const RunBlock& block : run->blocks) {
            blocks.push_back(&block);
            inRuns += block.readBytes;
        }
    }
    // This also keeps the divisions below from dividing by zero.
    if (inRuns == 0 || rangeBytes == 0) {
        return {};
    }
    std::sort(blocks.begin(), blocks.end(), [fields](const RunBlock* a, const RunBlock* b) {
        return canonical::recordLess(a->first, b->first, fields);
    });
    // The held reads are taken to lie among the runs' as the runs' own do.
    const double scale = static_cast<double>(inRuns + held.readBytes()) /
                         static_cast<double>(inRuns) / static_cast<double>(rangeBytes);
    // For example, 1024 bytes in runs, 1024 held and ranges of 512 give a scale of 1/256. Run
    // blocks of 256 bytes then have 0, 256, 512 and 768 before them, which fall in ranges 0, 1, 2
    // and 3: three bounds, four ranges.
    std::vector<std::string> bounds;
    std::uint64_t before = 0;
    for (const RunBlock* block : blocks) {
        const auto range = static_cast<std::size_t>(static_cast<double>(before) * scale);
        // Bounds must strictly ascend, so a block with the same first bytes as the last bound adds
        // none, and the next differing block makes the cut instead.
        if (range > bounds.size() &&
            (bounds.empty() || canonical::recordLess(bounds.back(), block->first, fields))) {
            bounds.push_back(block->first);
        }
        // Added after the test, since a cut falls at the block's start.
        before += block->readBytes;
    }
    return bounds;
}
