#include "input/AlignmentFileReader.hpp"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <unistd.h>

#include <htslib/bgzf.h>
#include <htslib/cram.h>

#include "base/FileErrors.hpp"
#include "input/BgzfBlocks.hpp"
#include "input/CramReferenceCheck.hpp"
#include "input/DecodingThreads.hpp"

AlignmentFileReader::AlignmentFileReader(HFilePtr file, std::string path,
                                         const InputSettings& settings, int fd,
                                         std::optional<std::uint64_t> fileBytes, StreamRelay* relay)
    : path_(std::move(path)), reference_(settings.reference), fd_(fd), fileBytes_(fileBytes),
      relay_(relay), batch_(path_, settings.fields, settings.reference) {
    file_.reset(hts_hopen(file.get(), path_.c_str(), "r"));
    if (!file_) {
        throw fileError("Can't read the alignment file ", quoted(path_),
                        ": damaged, or not BAM or CRAM after all");
    }
    file.release(); // now closed with file_
    if (isCram()) {
        // The reads need tags only when the read group or tags are compared, and qualities only
        // when asked for; CRAM then skips decoding what is not needed.
        const RecordFields& fields = settings.fields;
        const bool tags = fields.readGroups || fields.tagCount > 0;
        hts_set_opt(file_.get(), CRAM_OPT_REQUIRED_FIELDS,
                    SAM_QNAME | SAM_FLAG | SAM_CIGAR | SAM_SEQ | SAM_RNAME | SAM_POS |
                        (fields.qualities ? SAM_QUAL : 0) | (tags ? SAM_AUX | SAM_RGAUX : 0));
        if (!settings.reference.empty()) {
            useReference(settings.reference);
        } else if (!settings.tempDir.empty()) {
            headerReferences_.emplace(cram_fd_get_header(file_->fp.cram), path_, settings.tempDir);
        }
    }
    header_.reset(sam_hdr_read(file_.get()));
    if (!header_) {
        throwReadFailure();
    }
    // A file that can be seeked in is checked for its end-of-file marker before the first
    // record; a pipe, as it ends. BAM in plain gzip or uncompressed has no such marker.
    const int end = hts_check_EOF(file_.get());
    if (end == 0 && hasEndMarker()) {
        throwEndMissing();
    }
    // Threads come only after the header: htslib 1.16 checks a BAM's end-of-file block while
    // it reads the header, and with threads that check never returns once a short file has
    // been read whole. Its threaded CRAM decoding forgets that a stream ended without its
    // end-of-file container, so a CRAM through a pipe is decoded on this thread alone.
    pool_.pool = settings.decoding != nullptr ? settings.decoding->pool() : nullptr;
    if (pool_.pool != nullptr && !(isCram() && end == 2)) {
        const int queue = isCram() ? settings.cramQueue : settings.bamQueue;
        pool_.qsize = std::max(queue, 1);
        if (hts_set_thread_pool(file_.get(), &pool_) != 0) {
            throw fileError("Can't start the threads that decode ", quoted(path_));
        }
    }
    record_ = newBamRecord();
}

bool AlignmentFileReader::next(RecordBatch& batch) {
    while (!ended_ && !batch_.full()) {
        errno = 0;
        const int got = sam_read1(file_.get(), header_.get(), record_.get());
        if (got < -1) {
            // The record is decoded on this thread, whichever thread inflated its block.
            if (errno == ENOMEM) {
                throw std::bad_alloc();
            }
            throwReadFailure();
        }
        if (got == -1) {
            throwIfEndMissing();
            checkStatedTextSizes();
            ended_ = true;
            break;
        }
        batch_.add(*record_, *header_);
    }
    return batch_.handOver(batch);
}

ReadPosition AlignmentFileReader::position() const {
    if (fd_ < 0 || !fileBytes_) {
        return {};
    }
    const off_t offset = lseek(fd_, 0, SEEK_CUR);
    return {offset < 0 ? 0 : static_cast<std::uint64_t>(offset), *fileBytes_};
}

bool AlignmentFileReader::isCram() const {
    return file_->format.format == cram;
}

void AlignmentFileReader::useReference(const std::string& reference) {
    if (hts_set_fai_filename(file_.get(), reference.c_str()) != 0) {
        throw fileError("Can't open the reference ", quoted(reference), " of ", quoted(path_));
    }
}

// htslib only warns when a stream ends without its end-of-file marker; the state it leaves
// behind makes that an error here.
void AlignmentFileReader::throwIfEndMissing() const {
    if (isCram() ? cram_eof(file_->fp.cram) == 2 : hasEndMarker() && file_->fp.bgzf->no_eof_block) {
        throwEndMissing();
    }
}

// htslib checks each block's CRC but not the size of its text that its trailer states, which
// gzip checks: a block whose stated size is wrong is damaged, whatever its text. A stream that
// cannot be read again is checked against what its relay saw of it go by.
void AlignmentFileReader::checkStatedTextSizes() const {
    if (isCram() || !hasEndMarker() || (relay_ == nullptr && (fd_ < 0 || !fileBytes_))) {
        return;
    }
    // The stream has come to its end, so its relay has ended too.
    const std::optional<std::uint64_t> stated =
        relay_ != nullptr ? relay_->finish() : bgzfStatedTextBytes(fd_, *fileBytes_);
    const auto read = static_cast<std::uint64_t>(bgzf_utell(file_->fp.bgzf));
    if (!stated || *stated != read) {
        throw fileError("damaged BAM data in ", quoted(path_),
                        ": the sizes its BGZF blocks state are not those of their data (",
                        stated ? errorText(*stated, " bytes stated, ") : std::string(), read,
                        " bytes read)");
    }
}

bool AlignmentFileReader::hasEndMarker() const {
    return isCram() || bgzf_compression(file_->fp.bgzf) == htsCompression::bgzf;
}

void AlignmentFileReader::throwEndMissing() const {
    if (isCram()) {
        throw fileError("truncated CRAM data in ", quoted(path_),
                        ": the end-of-file container is missing");
    }
    throw fileError("truncated BAM data in ", quoted(path_),
                    ": the BGZF end-of-file block is missing");
}

void AlignmentFileReader::throwReadFailure() const {
    const std::string where =
        header_ ? errorText(" after record ", batch_.records()) : " in its header";
    if (isCram()) {
        const std::string mismatch = reference_.empty() || !header_
                                         ? std::string()
                                         : cramReferenceMismatch(header_.get(), reference_);
        if (!mismatch.empty()) {
            throw fileError(
                "Can't decode the CRAM data in ", quoted(path_), where,
                ": the reference given with --reference is not its reference: ", mismatch);
        }
        throw fileError(
            "Can't decode the CRAM data in ", quoted(path_), where,
            ": the file is damaged or cut short, or the reference it needs cannot be found "
            "(give a CRAM its reference with --reference FASTA)");
    }
    const int code = file_->fp.bgzf->errcode;
    // A read error is an I/O error too; errno cannot tell them apart, being that of whichever
    // thread read the file.
    if ((code & BGZF_ERR_IO) != 0) {
        throw fileError("truncated BAM data in ", quoted(path_), where,
                        ": cut short, or a read failed");
    }
    if (code != 0) {
        throw fileError("damaged BAM data in ", quoted(path_), where,
                        ": a BGZF block is corrupt or fails its checksum");
    }
    if (!header_) {
        throw fileError("damaged BAM data in ", quoted(path_), ": malformed header");
    }
    throw fileError("damaged BAM data in ", quoted(path_), ": record ", batch_.records() + 1,
                    " is cut short or malformed");
}
