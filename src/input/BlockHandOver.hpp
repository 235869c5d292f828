// A bounded queue of byte blocks between two threads, with a pool of the blocks: handed, in order,
// from the thread that fills them to the thread that takes them, with no more than a few in
// existence, so that the filler runs ahead of the taker by that much and no further, and the blocks
// are reused rather than faulted in afresh.
#ifndef BLOCK_HAND_OVER_HPP
#define BLOCK_HAND_OVER_HPP

#include <cstddef>
#include <memory>

#include "base/HandOver.hpp"
#include "base/StopSignal.hpp"

class BlockHandOver {
public:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };

    // Blocks of `blockBytes`, at most `most` of them made.
    BlockHandOver(std::size_t blockBytes, std::size_t most)
        : blockBytes_(blockBytes), most_(most), filled_(most), free_(most) {}

    // The filler's next block, empty: one given back, or a new one while fewer than the most
    // have been made; waits for one. Throws WorkStopped once `stop` is requested.
    Block takeFree(const StopSignal& stop);
    // Hands the block over, unless it is empty. Throws WorkStopped once `stop` is requested.
    void deliver(Block& block, const StopSignal& stop);
    // No more blocks will come; every block delivered can still be taken.
    void finish() { filled_.close(); }

    // Gives back the taker's `current` block, where it holds one, and waits for the next one
    // delivered; false, with `current` empty, once the filler has finished and every block has
    // been taken, or once `stop` is requested.
    bool next(Block& current, const StopSignal& stop);

    // Back to the start, for another text; only while neither side is at work.
    void restart() { filled_.reopen(); }

private:
    const std::size_t blockBytes_;
    const std::size_t most_;
    std::size_t made_ = 0; // by the filler alone
    HandOver<Block> filled_;
    HandOver<Block> free_;
};

#endif
