// A bounded queue between a producing thread and a consuming one, with the stop request built
// in: a push waits for room and a pop for an item, and a stop request ends either wait at once.
// The producer closes the queue when it is done, or fails it with what it failed with, which
// the consumer gets, of the same type, once it has taken the items before it.
#ifndef HAND_OVER_HPP
#define HAND_OVER_HPP

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "base/BackgroundWork.hpp"
#include "base/StopSignal.hpp"

template <typename Item> class HandOver {
public:
    // Room for `depth`: items, or of their weights where items weigh more than one (bytes, say);
    // an item is let in while the queue holds less, so a heavy one never waits for ever.
    explicit HandOver(std::size_t depth) : depth_(depth) {}

    // Waits for room and puts `item` last. Throws WorkStopped once `stop` is requested.
    void push(Item&& item, const StopSignal& stop, std::size_t weight = 1) {
        {
            StoppableWait wait(stop, mutex_, changed_);
            wait.until([&] { return held_ < depth_; });
            if (stop.requested()) {
                throw WorkStopped();
            }
            items_.push_back(Entry{std::move(item), weight});
            held_ += weight;
        }
        changed_.notify_all();
    }

    // Takes the first item, waiting for one: false once the queue has been closed and emptied,
    // or once `stop` is requested, whatever the queue still holds. Rethrows the failure the queue
    // was closed with.
    bool pop(Item& item, const StopSignal& stop) {
        {
            StoppableWait wait(stop, mutex_, changed_);
            wait.until([&] { return !items_.empty() || closed_; });
            if (stop.requested()) {
                return false;
            }
            if (items_.empty()) {
                if (failure_) {
                    std::rethrow_exception(std::exchange(failure_, nullptr));
                }
                return false;
            }
            takeFirst(item);
        }
        changed_.notify_all();
        return true;
    }

    // Takes the first item where there is one, without waiting.
    bool tryPop(Item& item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (items_.empty()) {
                return false;
            }
            takeFirst(item);
        }
        changed_.notify_all();
        return true;
    }

    // No more items will come; those in the queue can still be taken.
    void close() { closeWith(nullptr); }
    // Closes the queue with the producer's failure, for the consumer to rethrow.
    void fail(std::exception_ptr failure) { closeWith(std::move(failure)); }

    // Open again, for another round; only while neither side is at work.
    void reopen() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = false;
        failure_ = nullptr;
    }

private:
    struct Entry {
        Item item;
        std::size_t weight;
    };

    void takeFirst(Item& item) {
        item = std::move(items_.front().item);
        held_ -= items_.front().weight;
        items_.pop_front();
    }

    void closeWith(std::exception_ptr failure) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            failure_ = std::move(failure);
        }
        changed_.notify_all();
    }

    const std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> items_;
    std::size_t held_ = 0;
    bool closed_ = false;
    std::exception_ptr failure_;
};

#endif
