#include "ReadBatches.hpp"

#include "SequenceFileReader.hpp"

std::unique_ptr<ReadBatches> openReadFile(const std::string& path, const InputSettings&) {
    return std::make_unique<SequenceFileReader>(path);
}
