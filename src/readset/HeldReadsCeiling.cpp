#include "readset/HeldReadsCeiling.hpp"

void HeldReadsCeiling::lower(std::uint64_t bytes) {
    std::uint64_t current = bytes_.load(std::memory_order_relaxed);
    while (bytes < current &&
           !bytes_.compare_exchange_weak(current, bytes, std::memory_order_relaxed)) {
    }
}

std::uint64_t HeldReadsCeiling::gifts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gifts_;
}

void HeldReadsCeiling::gaveBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++gifts_;
    changed_.notify_all();
}

bool HeldReadsCeiling::waitForRoom(std::uint64_t seen, const StopSignal& stop) {
    StoppableWait wait(stop, mutex_, changed_);
    ++waiting_;
    // A load waiting for this one learns that it has nobody left to wait for.
    changed_.notify_all();
    const bool ended = wait.until([&] { return gifts_ != seen || loads_ <= waiting_; });
    --waiting_;
    if (!ended) {
        throw WorkStopped();
    }
    return gifts_ != seen;
}

HeldReadsCeiling::Share::Share(HeldReadsCeiling& ceiling) : ceiling_(ceiling) {
    std::lock_guard<std::mutex> lock(ceiling_.mutex_);
    ++ceiling_.loads_;
}

HeldReadsCeiling::Share::~Share() {
    std::lock_guard<std::mutex> lock(ceiling_.mutex_);
    --ceiling_.loads_;
    // What an ended load holds is not given back by it any more, but its end may have freed
    // memory, and a load waiting for it is to learn that it has ended.
    ++ceiling_.gifts_;
    ceiling_.changed_.notify_all();
}
