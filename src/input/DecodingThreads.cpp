/*
 * Starts the pool at most once, whichever thread asks first, and destroys it only if it was
 * started.
 */
#include "input/DecodingThreads.hpp"

#include <htslib/thread_pool.h>

DecodingThreads::~DecodingThreads() {
    if (pool_ != nullptr) {
        hts_tpool_destroy(pool_);
    }
}

hts_tpool* DecodingThreads::pool() {
    std::call_once(started_, [this] {
        if (threads_ > 0) {
            pool_ = hts_tpool_init(threads_);
        }
    });
    return pool_;
}
