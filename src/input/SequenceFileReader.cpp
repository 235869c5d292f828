#include "SequenceFileReader.hpp"

#include <stdexcept>

#include "AllocationFailures.hpp"
#include "FileErrors.hpp"

namespace {

constexpr std::uint32_t batchesInPool = 40;
constexpr std::uint32_t recordsPerBatch = 100;
constexpr std::uint32_t producers = 1;

} // namespace

SequenceFileReader::SequenceFileReader(std::unique_ptr<ReadFileSource> source, std::string path)
    : path_(std::move(path)), source_(std::move(source)) {
    clearAllocationFailures();
    parser_ = std::make_unique<Parser>(batchesInPool, recordsPerBatch, producers, *source_);
}

SequenceFileReader::~SequenceFileReader() {
    // The batch goes back to the parser before the parser goes.
    batch_.reset();
}

bool SequenceFileReader::next(std::vector<std::string_view>& reads) {
    reads.clear();
    if (!batch_) {
        batch_.emplace(*parser_);
    } else if (!batch_->is_empty()) {
        batch_->next();
    }
    if (batch_->is_empty()) {
        return false;
    }
    for (std::size_t i = 0; i < (*batch_)->nb_filled; ++i) {
        reads.emplace_back((*batch_)->data[i].seq);
    }
    handedOver_ += reads.size();
    return true;
}

void SequenceFileReader::finish() {
    const std::uint64_t begun = parser_->nb_reads();
    batch_.reset();
    parser_.reset();
    // A read error or damaged compressed data comes first: it is what cut the records short.
    source_->throwIfFailed();
    throwIfAllocationFailed();
    if (begun != handedOver_) {
        throw fileError("malformed record ", begun, " in ", quoted(path_));
    }
}
