// htslib's pool of decoding threads, one for the process: both inputs may be decoding at once,
// and sharing it keeps them to the threads the tool was given.
#ifndef DECODING_THREADS_HPP
#define DECODING_THREADS_HPP

#include <mutex>

#include "input/ReadFileOpening.hpp"

struct hts_tpool;

class DecodingThreads {
public:
    explicit DecodingThreads(int threads) : threads_(threads) {}
    // Joins the threads; every file that used them has been closed by then.
    ~DecodingThreads();
    DecodingThreads(const DecodingThreads&) = delete;
    DecodingThreads& operator=(const DecodingThreads&) = delete;

    // The pool, started on first use, as most inputs are text and need none; null for a pool of
    // no threads, or when the threads cannot be started (the input is then decoded where it is
    // read).
    hts_tpool* pool();

private:
    const int threads_;
    std::once_flag started_;
    hts_tpool* pool_ = nullptr;
};

#endif
