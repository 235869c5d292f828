#include "readset/ReadAhead.hpp"

ReadAhead::ReadAhead(std::unique_ptr<SortedReadStream> source, std::size_t batchBytes)
    : source_(std::move(source)), batchBytes_(batchBytes) {}

ReadAhead::~ReadAhead() {
    producer_.requestStop();
}

void ReadAhead::produce(const StopSignal& stop) {
    // However the source ends, the reader must learn that nothing more comes, and what it
    // failed with.
    try {
        ReadBatch batch;
        while (source_->fill(batch, batchBytes_)) {
            filled_.push(std::move(batch), stop);
            batch = ReadBatch();
            spent_.tryPop(batch);
        }
    } catch (const WorkStopped&) {
    } catch (...) {
        filled_.fail(std::current_exception());
        return;
    }
    filled_.close();
}

bool ReadAhead::fill(ReadBatch& batch, std::size_t) {
    if (ended_) {
        batch.clear();
        return false;
    }
    // Nothing is read before it is asked for: an answer known from the counts merges nothing.
    if (!producer_.running()) {
        producer_.start([this](const StopSignal& stop) { produce(stop); });
    }
    spent_.push(std::move(batch), StopSignal::never());
    batch = ReadBatch();
    try {
        if (filled_.pop(batch, StopSignal::never())) {
            return true;
        }
    } catch (...) {
        ended_ = true;
        throw;
    }
    ended_ = true;
    batch.clear();
    producer_.join();
    return false;
}

bool ReadAhead::next(std::string_view& read) {
    return cursor_.next(*this, read);
}

HeldAhead ReadAhead::heldAhead() const {
    // Before the first batch is asked for, the producer has not started and the source is at
    // the reader's position.
    if (producer_.running() || ended_ || cursor_.holdsReads()) {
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
