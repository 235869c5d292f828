#include "input/ReadFileOpening.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <htslib/hts.h>
#include <htslib/hts_log.h>

#include "base/FileErrors.hpp"
#include "input/AlignmentFileReader.hpp"
#include "input/BgzfBlocks.hpp"
#include "input/Decompressors.hpp"
#include "input/DigestFile.hpp"
#include "input/FastqRecordStarts.hpp"
#include "input/FileText.hpp"
#include "input/HtsHandles.hpp"
#include "input/ReadFileStream.hpp"
#include "input/SamTextReader.hpp"
#include "input/SequenceFileReader.hpp"
#include "input/SplitFastqReader.hpp"

namespace {

std::runtime_error readFailure(const std::string& path, int error) {
    return fileError("Can't read file ", quoted(path), ": ",
                     std::strerror(error != 0 ? error : EIO));
}

// Scripts match the beginning, "Can't open file '...'"; the reason follows it.
std::runtime_error openFailure(const std::string& path, int error) {
    return fileError("Can't open file ", quoted(path), ": ", std::strerror(error));
}

// The input's own descriptor. A FIFO is opened without waiting for its writer, which may never
// come: its relay waits for the first bytes where a stop ends the wait.
int openDescriptor(const std::string& path) {
    // Standard input is read through a descriptor of its own, which closing the file leaves open.
    if (path == standardInput) {
        return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    }
    struct stat status {};
    const bool fifo = ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
}

// One hFILE for every input: htslib peeks at its first bytes (inflating them when they are
// compressed) without consuming them, so pipes and process substitution are read once. Sets
// `fd` to the file's descriptor and `fileBytes` to the size of a regular file; pipes and
// terminals tell none, and are read through `relay`.
HFilePtr openFile(const std::string& path, int& fd, std::uint64_t& fileBytes,
                  std::unique_ptr<StreamRelay>& relay, const StopSignal& stop) {
    fd = openDescriptor(path);
    if (fd < 0) {
        throw openFailure(path, errno);
    }
    struct stat status {};
    const bool known = ::fstat(fd, &status) == 0;
    if (known && S_ISDIR(status.st_mode)) {
        ::close(fd);
        throw openFailure(path, EISDIR);
    }
    fileBytes =
        known && S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : UINT64_MAX;
    if (!S_ISREG(status.st_mode)) {
        try {
            relay = std::make_unique<StreamRelay>(fd, path, stop);
        } catch (const std::system_error& error) {
            // No descriptor or thread left for the relay, which closed the file.
            throw readFailure(path, error.code().value());
        }
        fd = relay->readEnd();
        // A pipe may stay silent for as long as its writer likes: the first bytes are awaited
        // where a stop request can end the wait.
        if (!stop.waitReadable(fd)) {
            relay.reset();
            ::close(fd);
            throw WorkStopped();
        }
    }
    HFilePtr file(hdopen(fd, "r"));
    if (!file) {
        const int error = errno;
        relay.reset();
        ::close(fd);
        throw readFailure(path, error);
    }
    return file;
}

// Where the input's relay has cut it short, what came of its bytes is no fault of the input's:
// the relay was stopped (WorkStopped), or failed to read the input, the failure to report.
void throwIfCutShort(StreamRelay* relay) {
    if (relay != nullptr) {
        if (relay->stopped()) {
            throw WorkStopped();
        }
        if (relay->failed()) {
            relay->finish();
        }
    }
}

// Rethrows the failure being handled, unless the input was cut short.
[[noreturn]] void rethrowCause(StreamRelay* relay) {
    throwIfCutShort(relay);
    throw;
}

// The reads of an input read through a relay, which holds it until they are read: what they
// fail with may be what reading the input failed with, and the end they come to may be a read
// failure's.
class RelayedReads : public ReadBatches {
public:
    RelayedReads(std::unique_ptr<ReadBatches> reads, std::unique_ptr<StreamRelay> relay)
        : reads_(std::move(reads)), relay_(std::move(relay)) {}

    InputKind kind() const override { return reads_->kind(); }
    bool next(RecordBatch& batch) override {
        try {
            return reads_->next(batch);
        } catch (const WorkStopped&) {
            throw;
        } catch (...) {
            rethrowCause(relay_.get());
        }
    }
    void finish() override {
        try {
            reads_->finish();
        } catch (const WorkStopped&) {
            throw;
        } catch (...) {
            rethrowCause(relay_.get());
        }
        relay_->finish();
    }
    std::uint64_t mostBases() const override { return reads_->mostBases(); }
    bool inReadForm() const override { return reads_->inReadForm(); }
    AlignmentCensus census() const override { return reads_->census(); }
    ReadPosition position() const override { return reads_->position(); }

private:
    std::unique_ptr<ReadBatches> reads_;
    std::unique_ptr<StreamRelay> relay_; // last, so that it stops before the reads close
};

// The text looked at to tell a digest file by its first line, and the most window its decoder
// may take: a digest file is small, and its frames' windows with it.
constexpr std::size_t firstTextLooked = 4096;
constexpr std::uint64_t firstTextWindowBytes = std::uint64_t(8) << 20;

InputShape shapeOf(const htsFormat& format, std::uint64_t fileBytes) {
    InputShape shape;
    // BAM is BGZF by definition, and CRAM has containers of its own: anything else, even
    // when htslib could read it, is taken for text, which its byte source decompresses.
    if (format.format == bam && format.compression == bgzf) {
        shape.format = InputFormat::bam;
    } else if (format.format == cram && format.compression == custom) {
        shape.format = InputFormat::cram;
    } else if (format.format == sam) {
        shape.format = InputFormat::sam;
    }
    shape.compression = format.compression == no_compression ? InputCompression::none
                        : format.compression == bgzf         ? InputCompression::bgzf
                                                             : InputCompression::other;
    if (fileBytes != UINT64_MAX) {
        shape.bytes = fileBytes;
    }
    return shape;
}

// Whether the file is one gzip member of four-line records to be parsed in the chunks it is
// inflated in.
bool gzipInParts(const InputShape& shape, const FileReading& reading, int fd) {
    if (!shape.bytes || shape.compression != InputCompression::other ||
        shape.format != InputFormat::text || reading.gzipMemberThreads < 2) {
        return false;
    }
    const std::optional<std::string> start =
        gzipTextStart(fd, static_cast<std::size_t>(fourLineRecordsLookedAt));
    return start && beginsWithFourLineRecords(*start, false);
}

} // namespace

RecognisedInput recogniseInput(const std::string& path, const StopSignal& stop) {
    // htslib's own messages would break into the tool's report; its failures become
    // exceptions that name the file. Set once, as both inputs may be opening at the same time.
    static const bool silenced = (hts_set_log_level(HTS_LOG_OFF), true);
    static_cast<void>(silenced);
    RecognisedInput input;
    input.path = path;
    std::uint64_t fileBytes = 0;
    input.file = openFile(path, input.fd, fileBytes, input.relay, stop);
    htsFormat format{};
    errno = 0;
    const int detected = hts_detect_format(input.file.get(), &format);
    const int error = errno;
    throwIfCutShort(input.relay.get());
    if (detected < 0) {
        throw readFailure(path, error);
    }
    input.shape = shapeOf(format, fileBytes);
    if (format.compression == zstd_compression) {
        std::uint8_t header[zstdFrameHeaderMostBytes];
        const ssize_t peeked = hpeek(input.file.get(), header, sizeof header);
        input.shape.decoderWindow =
            peeked > 0 ? zstdFrameWindow(header, static_cast<std::size_t>(peeked)) : 0;
    }
    return input;
}

bool beginsAsDigestFile(RecognisedInput& input) {
    if (input.shape.format == InputFormat::bam || input.shape.format == InputFormat::cram) {
        return false;
    }
    // What htslib has read of the file to recognise it, which a peek of no more never waits for.
    hFILE* file = input.file.get();
    std::string raw(static_cast<std::size_t>(file->end - file->begin), '\0');
    const ssize_t peeked = hpeek(file, raw.data(), raw.size());
    if (peeked <= 0) {
        return false;
    }
    raw.resize(static_cast<std::size_t>(peeked));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data());
    const Compression compression = detectCompression(bytes, raw.size());
    if (compression == Compression::NONE) {
        return startsDigestText(raw);
    }
    // A digest kind's line is short; a window as small as an input's own reads any digest file.
    std::string text(firstTextLooked, '\0');
    ConstByteSpan in{bytes, raw.size()};
    ByteSpan out{reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
    try {
        const std::unique_ptr<Decompressor> decoder =
            makeDecompressor(compression, firstTextWindowBytes);
        decoder->startMember();
        bool ended = false;
        while (!ended && in.size > 0 && out.size > 0) {
            const std::size_t before = in.size + out.size;
            ended = decoder->decode(in, out);
            // A decoder that takes no more of what it has wants bytes that were not read.
            ended = ended || in.size + out.size == before;
        }
    } catch (const std::exception&) {
        return false;
    }
    text.resize(text.size() - out.size);
    return startsDigestText(text);
}

namespace {

// The reader of the input's format, which takes the file.
OpenedInput openFormatReader(RecognisedInput& recognised, const InputSettings& settings,
                             const StopSignal& stop) {
    const std::string& path = recognised.path;
    const InputShape& shape = recognised.shape;
    const FileReading& reading = settings.reading;
    const int fd = recognised.fd;
    const std::uint64_t fileBytes = shape.bytes.value_or(UINT64_MAX);
    OpenedInput input;
    // The blocks are only looked for where the run plans to parse in parts, and their table
    // takes no more of the parsing memory than the plan leaves it.
    std::unique_ptr<BgzfBlocks> blocks;
    if (reading.bgzfBlockTable) {
        // The first blocks tell whether the text is of four-line records before every block of
        // a large file is looked at for nothing.
        const std::uint64_t tableBytes = settings.bgzfTableBytes;
        const std::unique_ptr<BgzfBlocks> first =
            findBgzfBlocks(fd, fileBytes, tableBytes, fourLineRecordsLookedAt);
        FileText start(fd, first.get(), path);
        if (first && fileBeginsWithFourLineRecords(start, first->textBytes)) {
            blocks = findBgzfBlocks(fd, fileBytes, tableBytes);
        }
    }
    const std::uint64_t textBytes = blocks ? blocks->textBytes : fileBytes;
    // How much text a BGZF file holds is known only once its table is read.
    const FilePartsPlan plan =
        blocks ? filePartsPlan(textBytes, settings, blocks.get()) : reading.parts;
    FileText text(fd, blocks.get(), path);
    if (shape.format == InputFormat::bam || shape.format == InputFormat::cram) {
        input.reads = std::make_unique<AlignmentFileReader>(
            std::move(recognised.file), path, settings, fd, shape.bytes, recognised.relay.get());
    } else if (plan.parsers >= 2 && fileBeginsWithFourLineRecords(text, textBytes)) {
        input.reads =
            std::make_unique<SplitFastqReader>(std::move(recognised.file), fd, path, fileBytes,
                                               std::move(blocks), plan, settings, stop);
    } else if (gzipInParts(shape, reading, fd)) {
        // The reads a parser may have parsed, waiting to be handed on: those of a chunk's text,
        // some 3.5 times its compressed bytes, without their qualities. Fewer would keep a
        // parser from its next chunk until the reads before its part's last have been taken.
        const FilePartsPlan chunkParts{2 * reading.gzipChunkBytes, reading.gzipMemberThreads};
        input.reads = std::make_unique<SplitFastqReader>(
            std::move(recognised.file), fd, path, fileBytes, nullptr, chunkParts, settings, stop,
            std::make_unique<ParallelGzipText>(fd, fileBytes, 0, reading.gzipChunkBytes, stop));
    } else {
        BlockDecoding decoding;
        if (reading.blockDecoding) {
            decoding = BlockDecoding{settings.decoding, settings.decodingQueue};
        }
        decoding.mostWindowBytes = settings.decoderWindowBytes;
        if (shape.bytes) {
            decoding.memberThreads = reading.gzipMemberThreads;
            decoding.fileBytes = *shape.bytes;
            decoding.chunkBytes = reading.gzipChunkBytes;
        }
        auto source = std::make_unique<ReadFileSource>(recognised.file.release(), fd, path,
                                                       reading.readBlockBytes, settings.readAhead,
                                                       stop, FileRange{}, decoding);
        const std::string_view start = source->start();
        if (startsDigestText(start)) {
            input.kind = {"digest", compressionName(source->compression())};
            input.digest = readDigestFile(*source, path);
            return input;
        }
        if (startsSamText(start)) {
            input.reads = std::make_unique<SamTextReader>(std::move(source), path, settings.fields,
                                                          settings.reference);
        } else {
            input.reads = std::make_unique<SequenceFileReader>(
                std::move(source), path, settings.longestRead, settings.fields, settings.placeMate);
        }
    }
    input.kind = input.reads->kind();
    return input;
}

} // namespace

OpenedInput openInput(RecognisedInput recognised, const InputSettings& settings,
                      const StopSignal& stop) {
    StreamRelay* const relay = recognised.relay.get();
    OpenedInput input;
    try {
        input = openFormatReader(recognised, settings, stop);
        // A digest file has been read to its end.
        if (relay != nullptr && !input.reads) {
            throwIfCutShort(relay);
            relay->finish();
        }
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        try {
            throwIfCutShort(relay);
        } catch (...) {
            failure = std::current_exception();
        }
        // The relay first, so that no reader that closes waits on it.
        recognised.relay.reset();
        input.reads.reset();
        std::rethrow_exception(failure);
    }
    if (relay != nullptr && input.reads) {
        input.reads =
            std::make_unique<RelayedReads>(std::move(input.reads), std::move(recognised.relay));
    }
    return input;
}

OpenedInput openInput(const std::string& path, const InputSettings& settings,
                      const StopSignal& stop) {
    return openInput(recogniseInput(path, stop), settings, stop);
}

std::unique_ptr<ReadBatches> openReadFile(RecognisedInput recognised, const InputSettings& settings,
                                          const StopSignal& stop) {
    const std::string path = recognised.path;
    OpenedInput input = openInput(std::move(recognised), settings, stop);
    if (!input.reads) {
        throw fileError(quoted(path), " is a digest file, not a read file");
    }
    return std::move(input.reads);
}

std::unique_ptr<ReadBatches> openReadFile(const std::string& path, const InputSettings& settings,
                                          const StopSignal& stop) {
    return openReadFile(recogniseInput(path, stop), settings, stop);
}
