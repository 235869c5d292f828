#include "readset/SortedReadStream.hpp"

bool SortedReadStream::fill(ReadBatch& batch, std::size_t bytes) {
    batch.clear();
    std::string_view read;
    // Each read's end counts too, lest a batch of empty reads grow without bound.
    while (batch.bytes.size() + batch.ends.size() * sizeof(std::size_t) < bytes && next(read)) {
        batch.bytes.insert(batch.bytes.end(), read.begin(), read.end());
        batch.ends.push_back(batch.bytes.size());
    }
    return batch.size() > 0;
}

void SortedReadStream::skip(std::size_t reads) {
    std::string_view read;
    for (; reads > 0 && next(read); --reads) {
    }
}
