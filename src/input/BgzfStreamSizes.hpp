// The text that a BGZF stream's blocks say they hold, followed as the bytes pass by once, for a
// stream that cannot be read again: a pipe's BAM is checked against what htslib inflated from it
// as a regular file is against what its blocks state (bgzfStatedTextBytes).
#ifndef BGZF_STREAM_SIZES_HPP
#define BGZF_STREAM_SIZES_HPP

#include <cstddef>
#include <cstdint>
#include <optional>

#include "input/BgzfBlocks.hpp"

class BgzfStreamSizes {
public:
    // The next bytes of the stream.
    void add(const std::uint8_t* bytes, std::size_t count);

    // Whether the bytes so far may still be BGZF: once they cannot, nothing is summed any more.
    bool mayBeBgzf() const { return sound_; }

    // The sizes in the trailers summed, where the stream has been BGZF from its first byte to the
    // last added, which ends a block; none where it has not.
    std::optional<std::uint64_t> statedTextBytes() const;

private:
    std::uint8_t header_[bgzfHeaderBytes] = {};
    std::size_t headerHeld_ = 0;
    std::uint64_t blockLeft_ = 0; // of the block after its header, trailer included
    std::uint8_t textSize_[4] = {};
    std::uint64_t stated_ = 0;
    bool sound_ = true;
};

#endif
