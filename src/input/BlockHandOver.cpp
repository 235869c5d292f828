/*
 * Passes blocks round a ring: takeFree gives the filler an empty one, deliver queues it in
 * filled_, and next gives it to the taker, whose following call puts it back in free_. One mutex
 * guards both lists and the flags, and one condition variable serves both sides, so every change
 * wakes all waiters.
 */
#include "input/BlockHandOver.hpp"

BlockHandOver::Block BlockHandOver::takeFree(const StopSignal& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stop.requested() || !free_.empty() || made_ < most_; });
    if (stop.requested()) {
        throw WorkStopped();
    }
    Block block;
    if (!free_.empty()) {
        block = std::move(free_.back());
        free_.pop_back();
    } else {
        block.data.reset(new char[blockBytes_]);
        ++made_;
    }
    block.size = 0;
    return block;
}

void BlockHandOver::deliver(Block& block, const StopSignal& stop) {
    // An empty block stays with the filler, which still owns its memory.
    if (block.size == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop.requested()) {
            throw WorkStopped();
        }
        filled_.push_back(std::move(block));
    }
    block = Block();
    changed_.notify_all();
}

void BlockHandOver::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

bool BlockHandOver::next(Block& current, const StopSignal& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (current.data) {
        // Given back before waiting: with a single block made, filler and taker would otherwise
        // wait for each other.
        free_.push_back(std::move(current));
        current = Block();
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return !filled_.empty() || finished_ || stop.requested(); });
    if (filled_.empty() || stop.requested()) {
        return false;
    }
    current = std::move(filled_.front());
    filled_.pop_front();
    return true;
}

void BlockHandOver::wake() {
    // Under the lock, so that no wait misses the request.
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}
