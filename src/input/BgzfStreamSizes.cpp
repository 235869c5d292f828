/*
 * Takes a BGZF stream in chunks cut anywhere, alternating between gathering a header and counting
 * down the rest of its block, so chunks must come in stream order.
 */
#include "input/BgzfStreamSizes.hpp"

#include <algorithm>
#include <cstring>

void BgzfStreamSizes::add(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0 && sound_) {
        if (blockLeft_ == 0) {
            const std::size_t taken = std::min(count, bgzfHeaderBytes - headerHeld_);
            std::memcpy(header_ + headerHeld_, bytes, taken);
            headerHeld_ += taken;
            bytes += taken;
            count -= taken;
            if (headerHeld_ == bgzfHeaderBytes) {
                const std::size_t size = bgzfBlockSize(header_);
                sound_ = size != 0;
                // A size of 0 wraps this round, but sound_ is then false and ends the loop.
                blockLeft_ = size - bgzfHeaderBytes;
                headerHeld_ = 0;
            }
            continue;
        }
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, blockLeft_));
        // The block's last four bytes are the size of its text.
        const std::uint64_t firstOfSize = blockLeft_ > 4 ? blockLeft_ - 4 : 0;
        // With 6 bytes left and 4 taken, bytes 2 and 3 fill textSize_[0] and [1]; the next call
        // fills the rest.
        for (std::uint64_t i = firstOfSize; i < taken; ++i) {
            textSize_[4 - (blockLeft_ - i)] = bytes[i];
        }
        blockLeft_ -= taken;
        bytes += taken;
        count -= taken;
        if (blockLeft_ == 0) {
            const std::uint32_t size =
                std::uint32_t(textSize_[0]) | std::uint32_t(textSize_[1]) << 8 |
                std::uint32_t(textSize_[2]) << 16 | std::uint32_t(textSize_[3]) << 24;
            sound_ = size <= bgzfTextBytes;
            stated_ += size;
        }
    }
}

std::optional<std::uint64_t> BgzfStreamSizes::statedTextBytes() const {
    // A stream that stops inside a header or block has no sum; one without bytes gives 0.
    if (!sound_ || blockLeft_ != 0 || headerHeld_ != 0) {
        return std::nullopt;
    }
    return stated_;
}
