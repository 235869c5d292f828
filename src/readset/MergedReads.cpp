#include "readset/MergedReads.hpp"

#include <algorithm>

namespace {

struct LaterFirst {
    RecordFields fields;
    template <typename Head> bool operator()(const Head& a, const Head& b) const {
        return canonical::recordLess(b.read, a.read, fields);
    }
};

} // namespace

MergedReads::MergedReads(std::vector<std::unique_ptr<SortedReadStream>> sources,
                         RecordFields fields)
    : sources_(std::move(sources)), fields_(fields) {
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
        if (child + 1 < n && less(heap_[child + 1].read, heap_[child].read)) {
            ++child;
        }
        if (!less(heap_[child].read, moving.read)) {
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
        std::make_heap(heap_.begin(), heap_.end(), LaterFirst{fields_});
    } else if (!heap_.empty()) {
        // The source of the read handed out last moves on only now, so that read stayed valid.
        Head& top = heap_.front();
        if (sources_[top.source]->next(top.read)) {
            siftDown();
        } else {
            std::pop_heap(heap_.begin(), heap_.end(), LaterFirst{fields_});
            heap_.pop_back();
        }
    }
    if (heap_.empty()) {
        return false;
    }
    read = heap_.front().read;
    return true;
}
