// The most reads that each of the loads running at once in one process may hold in memory.
// They share the process's memory: when one of them finds that its held reads cannot grow, it
// lowers the ceiling, and the others write what they hold as a run and give its memory back,
// instead of taking the room that the first one gives back by writing its own.
#ifndef HELD_READS_CEILING_HPP
#define HELD_READS_CEILING_HPP

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

#include "base/BackgroundWork.hpp"
#include "base/StopSignal.hpp"

class HeldReadsCeiling {
public:
    // The bytes of held reads beyond which a load writes a run; read for every read, so cheap.
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

    // Lowers the ceiling to `bytes`, where it is higher.
    void lower(std::uint64_t bytes);

    // How often loads have given memory back or ended so far; a wait for room waits for this
    // to change.
    std::uint64_t gifts() const;

    // Called by a load that has given back the memory of its held reads.
    void gaveBack();

    // Waits until another load has given memory back or ended since gifts() was `seen`: true
    // then, false at once where no other load is still loading and not waiting itself, so that
    // nothing would ever be given back. Throws WorkStopped once `stop` is requested.
    bool waitForRoom(std::uint64_t seen, const StopSignal& stop);

    // A load taking part, from its start to its end, however it ends.
    class Share {
    public:
        explicit Share(HeldReadsCeiling& ceiling);
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        HeldReadsCeiling& ceiling_;
    };

private:
    std::atomic<std::uint64_t> bytes_{std::numeric_limits<std::uint64_t>::max()};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t gifts_ = 0;
    unsigned loads_ = 0;
    unsigned waiting_ = 0;
};

#endif
