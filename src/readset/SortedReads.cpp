/*
 * Packs reads from next() back to back into a batch; the last may overshoot the byte target.
 */
#include "SortedReads.hpp"

bool SortedReads::fill(ReadBatch& batch, std::size_t bytes) {
    batch.clear();
    std::string_view read;
    while (batch.bytes.size() < bytes && next(read)) {
        batch.bytes.insert(batch.bytes.end(), read.begin(), read.end());
        batch.ends.push_back(batch.bytes.size());
    }
    return batch.size() > 0;
}
