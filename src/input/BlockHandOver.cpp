/*
 * Blocks circulate between two queues, filled_ and free_, their buffers moved rather than copied.
 */
#include "input/BlockHandOver.hpp"

#include <utility>

BlockHandOver::Block BlockHandOver::takeFree(const StopSignal& stop) {
    Block block;
    if (!free_.tryPop(block)) {
        // made_ never falls, so once it reaches most_ the filler depends on the taker's returns.
        if (made_ < most_) {
            block.data.reset(new char[blockBytes_]);
            ++made_;
        } else if (!free_.pop(block, stop)) {
            throw WorkStopped();
        }
    }
    block.size = 0;
    return block;
}

void BlockHandOver::deliver(Block& block, const StopSignal& stop) {
    if (block.size == 0) {
        return;
    }
    filled_.push(std::move(block), stop);
    // Moving a Block clears data but not size; without this a second deliver would queue a null
    // buffer.
    block = Block();
}

bool BlockHandOver::next(Block& current, const StopSignal& stop) {
    if (current.data) {
        // Never more than the most made, so there is always room for it.
        free_.push(std::move(current), StopSignal::never());
        current = Block();
    }
    return filled_.pop(current, stop);
}
