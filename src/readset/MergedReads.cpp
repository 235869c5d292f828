#include "MergedReads.hpp"

#include <algorithm>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace {

struct LaterFirst {
    template <typename Head> bool operator()(const Head& a, const Head& b) const {
        return b.read < a.read;
    }
};

} // namespace

bool HeldReadsCursor::fill(ReadBatch& batch, std::size_t bytes) {
    batch.clear();
    const std::size_t left = held_.count() - next_;
    if (left == 0) {
        return false;
    }
    // A batch of as many reads as fill it on average: their lengths are known only once looked
    // up, which is a cache miss each.
    const std::size_t averageRead = held_.bytes() / held_.count() + sizeof(std::size_t);
    const std::size_t n = std::min(left, std::max<std::size_t>(1, bytes / averageRead));
    const std::size_t first = next_;
    batch.ends.resize(n);
    const tbb::blocked_range<std::size_t> all(0, n, 512);
    tbb::parallel_for(all, [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
            batch.ends[i] = held_.read(first + i).size();
        }
    });
    std::partial_sum(batch.ends.begin(), batch.ends.end(), batch.ends.begin());
    batch.bytes.resize(batch.ends.back());
    tbb::parallel_for(all, [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
            const std::string_view read = held_.read(first + i);
            std::copy(read.begin(), read.end(),
                      batch.bytes.begin() + (i == 0 ? 0 : batch.ends[i - 1]));
        }
    });
    next_ += n;
    return true;
}

MergedReads::MergedReads(std::vector<std::unique_ptr<SortedReads>> sources)
    : sources_(std::move(sources)) {
    heap_.reserve(sources_.size());
}

void MergedReads::siftDown() {
    const std::size_t n = heap_.size();
    std::size_t i = 0;
    const Head moving = heap_[0];
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= n) {
            break;
        }
        if (child + 1 < n && heap_[child + 1].read < heap_[child].read) {
            ++child;
        }
        if (!(heap_[child].read < moving.read)) {
            break;
        }
        heap_[i] = heap_[child];
        i = child;
    }
    heap_[i] = moving;
}

bool MergedReads::next(std::string_view& read) {
    if (!started_) {
        started_ = true;
        for (std::size_t s = 0; s < sources_.size(); ++s) {
            std::string_view first;
            if (sources_[s]->next(first)) {
                heap_.push_back(Head{first, s});
            }
        }
        std::make_heap(heap_.begin(), heap_.end(), LaterFirst());
    } else if (!heap_.empty()) {
        // The source of the read handed out last moves on only now, so that read stayed valid.
        Head& top = heap_.front();
        if (sources_[top.source]->next(top.read)) {
            siftDown();
        } else {
            std::pop_heap(heap_.begin(), heap_.end(), LaterFirst());
            heap_.pop_back();
        }
    }
    if (heap_.empty()) {
        return false;
    }
    read = heap_.front().read;
    return true;
}
