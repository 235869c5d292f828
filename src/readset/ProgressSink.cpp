/*
 * Drops text when silent, hands it to the live lines when there are any, and otherwise queues it
 * until release() prints it, after which text goes straight to standard error.
 */
#include "readset/ProgressSink.hpp"

#include <iostream>

void ProgressSink::write(const std::string& text) {
    if (silent_) {
        return;
    }
    if (lines_ != nullptr) {
        lines_->write(text);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (heldBack_) {
        pending_ += text;
    } else {
        std::cerr << text;
    }
}

void ProgressSink::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::cerr << pending_;
    pending_.clear();
    pending_.shrink_to_fit();
    heldBack_ = false;
}
