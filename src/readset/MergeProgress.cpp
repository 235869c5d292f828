/*
 * Passes a sorted stream's reads through unchanged while counting them into a MergeProgress, one
 * at a time or by the batch, and blanks the progress line once the stream ends.
 */
#include "readset/MergeProgress.hpp"

#include <utility>

namespace {

// A merged stream that shows how far it has come.
class ShowingProgress : public SortedReadStream {
public:
    ShowingProgress(std::unique_ptr<SortedReadStream> reads, ProgressSink* sink,
                    std::uint64_t total)
        : reads_(std::move(reads)), progress_(sink, total) {}

    bool next(std::string_view& read) override {
        const bool more = reads_->next(read);
        // With a null sink step() returns before it counts, so end() finds nothing shown and
        // leaves the sink alone.
        more ? progress_.step(1) : progress_.end();
        return more;
    }
    bool fill(ReadBatch& batch, std::size_t bytes) override {
        const bool more = reads_->fill(batch, bytes);
        more ? progress_.step(batch.size()) : progress_.end();
        return more;
    }

private:
    std::unique_ptr<SortedReadStream> reads_;
    MergeProgress progress_;
};

} // namespace

std::unique_ptr<SortedReadStream> showingMergeProgress(std::unique_ptr<SortedReadStream> reads,
                                                       ProgressSink* sink, std::uint64_t total) {
    return std::make_unique<ShowingProgress>(std::move(reads), sink, total);
}
