#include "readset/ReadAhead.hpp"

ReadAhead::ReadAhead(std::unique_ptr<SortedReadStream> source, std::size_t batchBytes)
    : source_(std::move(source)), batchBytes_(batchBytes) {}

ReadAhead::~ReadAhead() {
    producer_.requestStop();
}

void ReadAhead::produce(const StopSignal& stop) {
    ReadBatch batch;
    // However the source ends, the reader must learn that nothing more comes; a failure is
    // rethrown to it when it joins.
    struct EndOnExit {
        ReadAhead& owner;
        ~EndOnExit() {
            std::lock_guard<std::mutex> lock(owner.mutex_);
            owner.ended_ = true;
            owner.changed_.notify_all();
        }
    } endOnExit{*this};
    for (;;) {
        const bool more = source_->fill(batch, batchBytes_);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !filledReady_ || stop.requested(); });
        if (stop.requested() || !more) {
            return;
        }
        filled_.bytes.swap(batch.bytes);
        filled_.ends.swap(batch.ends);
        filledReady_ = true;
        changed_.notify_all();
    }
}

bool ReadAhead::fill(ReadBatch& batch, std::size_t) {
    // Nothing is read before it is asked for: an answer known from the counts merges nothing.
    if (!producer_.running() && !ended_) {
        producer_.start([this](const StopSignal& stop) { produce(stop); },
                        [this] {
                            // Under the lock, so that no wait misses the request.
                            std::lock_guard<std::mutex> lock(mutex_);
                            changed_.notify_all();
                        });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filledReady_ || ended_; });
    if (!filledReady_) {
        batch.clear();
        lock.unlock();
        producer_.join();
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

HeldAhead ReadAhead::heldAhead() const {
    // Before the first batch is asked for, the producer has not started and the source is at
    // the reader's position.
    if (producer_.running() || ended_ || nextRead_ != current_.size()) {
        return HeldAhead();
    }
    return source_->heldAhead();
}

void ReadAhead::skip(std::size_t reads) {
    if (heldAhead().held != nullptr) {
        source_->skip(reads);
        return;
    }
    SortedReadStream::skip(reads);
}
