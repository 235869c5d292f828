// BAM and CRAM, decoded by htslib on the threads of one pool that the whole process shares.
#ifndef ALIGNMENT_FILE_READER_HPP
#define ALIGNMENT_FILE_READER_HPP

#include <string>

#include <htslib/thread_pool.h>

#include "input/AlignmentBatch.hpp"
#include "input/CramHeaderReferences.hpp"
#include <cstdint>
#include <optional>

#include "input/HtsHandles.hpp"
#include "input/ReadBatches.hpp"
#include "input/ReadFileOpening.hpp"
#include "input/StreamRelay.hpp"

class AlignmentFileReader : public ReadBatches {
public:
    // Reads the header of the open file, whose bytes htslib recognised as BAM or CRAM. Throws
    // std::runtime_error naming the file when it cannot. A regular file's descriptor and size
    // let the sizes its BGZF blocks state be checked once it has been read; so does the relay
    // that a stream is read through, which saw its blocks go by.
    AlignmentFileReader(HFilePtr file, std::string path, const InputSettings& settings, int fd = -1,
                        std::optional<std::uint64_t> fileBytes = std::nullopt,
                        StreamRelay* relay = nullptr);

    // Throws as soon as a record cannot be read: damaged or truncated data, a missing CRAM
    // reference, or a primary record without its whole read.
    bool next(RecordBatch& batch) override;
    void finish() override {}
    AlignmentCensus census() const override { return batch_.census(); }
    InputKind kind() const override {
        return isCram() ? InputKind{"CRAM", "cram"} : InputKind{"BAM", "bgzf"};
    }
    // Of a regular file, where htslib's reading has moved its descriptor to, on whichever
    // thread it reads.
    ReadPosition position() const override;

private:
    bool isCram() const;
    bool hasEndMarker() const;
    void useReference(const std::string& reference);
    void throwIfEndMissing() const;
    void checkStatedTextSizes() const;
    [[noreturn]] void throwEndMissing() const;
    [[noreturn]] void throwReadFailure() const;

    const std::string path_;
    const std::string reference_; // the one given, for CRAM; empty: htslib's own search
    const int fd_;
    const std::optional<std::uint64_t> fileBytes_;
    StreamRelay* const relay_;
    htsThreadPool pool_{};
    // The links that the CRAM's header names its references by, which htslib may read until
    // the file closes.
    std::optional<CramHeaderReferences> headerReferences_;
    HtsFilePtr file_;
    SamHeaderPtr header_;
    BamRecordPtr record_;
    AlignmentBatch batch_;
    bool ended_ = false;
};

#endif
