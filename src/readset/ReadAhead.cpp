#include "ReadAhead.hpp"

ReadAhead::ReadAhead(std::unique_ptr<SortedReads> source, std::size_t batchBytes)
    : source_(std::move(source)), batchBytes_(batchBytes) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (producer_.joinable()) {
        producer_.join();
    }
}

void ReadAhead::produce() {
    ReadBatch batch;
    try {
        for (;;) {
            const bool more = source_->fill(batch, batchBytes_);
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !filledReady_ || stopping_; });
            if (stopping_) {
                return;
            }
            if (!more) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            filled_.bytes.swap(batch.bytes);
            filled_.ends.swap(batch.ends);
            filledReady_ = true;
            changed_.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
        ended_ = true;
        changed_.notify_all();
    }
}

bool ReadAhead::fill(ReadBatch& batch, std::size_t) {
    // Nothing is read before it is asked for: an answer known from the counts merges nothing.
    if (!producer_.joinable()) {
        producer_ = std::thread([this] { produce(); });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filledReady_ || ended_; });
    if (!filledReady_) {
        batch.clear();
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return false;
    }
    // The caller's spent buffers go back to the producer.
    batch.bytes.swap(filled_.bytes);
    batch.ends.swap(filled_.ends);
    filledReady_ = false;
    changed_.notify_all();
    return true;
}

bool ReadAhead::next(std::string_view& read) {
    if (nextRead_ == current_.size()) {
        nextRead_ = 0;
        if (!fill(current_, 0)) {
            return false;
        }
    }
    read = current_.read(nextRead_++);
    return true;
}
