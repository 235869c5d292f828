// FASTA and FASTQ records, parsed by Jellyfish's whole-sequence parser from the file's bytes.
#ifndef SEQUENCE_FILE_READER_HPP
#define SEQUENCE_FILE_READER_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <jellyfish/whole_sequence_parser.hpp>

#include "ReadBatches.hpp"
#include "ReadFileStream.hpp"

class SequenceFileReader : public ReadBatches {
public:
    // Parses the text of the opened file; fails with the parser's "Unsupported format".
    SequenceFileReader(std::unique_ptr<ReadFileSource> source, std::string path);
    ~SequenceFileReader() override;

    bool next(std::vector<std::string_view>& reads) override;
    void finish() override;

private:
    using Parser = jellyfish::whole_sequence_parser<ReadFileSource>;

    const std::string path_;
    std::unique_ptr<ReadFileSource> source_;
    std::unique_ptr<Parser> parser_;
    std::optional<Parser::job> batch_;
    std::uint64_t handedOver_ = 0;
};

#endif
