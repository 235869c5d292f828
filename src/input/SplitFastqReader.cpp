#include "input/SplitFastqReader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "input/FastqRecordStarts.hpp"
#include "input/ReadFileOpening.hpp"

namespace {

// A part is read in blocks that stay in the cache while they are parsed, and that come from the
// heap rather than from fresh pages, part after part.
constexpr std::size_t partBlockBytes = std::size_t(64) << 10;
// Where a part begins is looked for this far into it: a record start is found in the first few
// hundred bytes of a file of short reads, and in the first of a file whose records are longer
// than this the part is left to the part before.
constexpr std::uint64_t recordSearchBytes = std::uint64_t(64) << 10;
// The records of a gzip chunk that wait for the next chunk's head are those of its last bytes:
// a few records of short reads (chunks of longer ones wait whole).
constexpr std::uint64_t chunkTailBytes = 4096;

} // namespace

FilePartsPlan filePartsPlan(std::uint64_t textBytes, const InputSettings& settings,
                            const BgzfBlocks* blocks) {
    FilePartsPlan plan;
    const PartSizes& sizes = settings.parts;
    if (settings.parsers < 2) {
        return plan;
    }
    plan.partBytes = std::clamp(textBytes / 16, sizes.leastPartBytes, sizes.mostPartBytes);
    const std::uint64_t parts = (textBytes + plan.partBytes - 1) / plan.partBytes;
    if (parts < sizes.leastParts) {
        return plan;
    }
    const auto byThreads = static_cast<std::uint64_t>(settings.parsers);
    // BGZF text is inflated by each parser twice over: where it looks for its part's start,
    // and where it reads the part.
    const std::uint64_t perParser =
        sizes.partsPerParser * plan.partBytes + (blocks ? 2 * FileText::bgzfMemory() : 0);
    const std::uint64_t table = blocks ? bgzfBlocksMemory(*blocks) : 0;
    const std::uint64_t byMemory =
        settings.parsingMemory > table ? (settings.parsingMemory - table) / perParser : 0;
    plan.parsers = static_cast<int>(std::min({byThreads, byMemory, parts}));
    return plan;
}

SplitFastqReader::SplitFastqReader(HFilePtr file, int fd, std::string path, std::uint64_t fileBytes,
                                   std::unique_ptr<BgzfBlocks> blocks, FilePartsPlan plan,
                                   const InputSettings& settings, const StopSignal& stop,
                                   std::unique_ptr<ParallelGzipText> chunks)
    : file_(std::move(file)), fd_(fd), path_(std::move(path)), blocks_(std::move(blocks)),
      chunks_(std::move(chunks)), compression_(chunks_   ? Compression::GZIP
                                               : blocks_ ? Compression::BGZF
                                                         : Compression::NONE),
      fileBytes_(fileBytes),
      // How much text a gzip member holds is known once it has been inflated.
      textBytes_(blocks_   ? blocks_->textBytes
                 : chunks_ ? 0
                           : fileBytes),
      plan_(plan),
      parts_(chunks_ ? chunks_->chunks() : (textBytes_ + plan.partBytes - 1) / plan.partBytes),
      longestRead_(settings.longestRead), readAhead_(settings.readAhead),
      oneStreamBlockBytes_(settings.reading.readBlockBytes), fields_(settings.fields),
      placeMate_(settings.placeMate), readForm_(settings.readForm),
      recordForm_(settings.recordForm), stop_(stop) {
    if (chunks_ && parts_ == 0) {
        continueInOneReader(0);
        return;
    }
    if (chunks_) {
        chunkParsers_.assign(static_cast<std::size_t>(parts_), -1);
    }
    for (int i = 0; i < plan_.parsers; ++i) {
        parsers_.push_back(
            std::make_unique<Parser>(stop_, fd_, blocks_.get(), path_, plan_.partBytes));
    }
    for (int i = 0; i < plan_.parsers; ++i) {
        Parser& parser = *parsers_[i];
        parser.work.start([this, &parser, i](const StopSignal& stopping) {
            try {
                if (chunks_) {
                    parseChunks(parser, i, stopping);
                } else {
                    parseParts(parser, static_cast<std::uint64_t>(i), stopping);
                }
            } catch (const WorkStopped&) {
                throw;
            } catch (...) {
                // Where no part can be handed on, the reader learns why instead of waiting.
                parser.filled.fail(std::current_exception());
            }
        });
    }
}

SplitFastqReader::~SplitFastqReader() = default;

InputKind SplitFastqReader::kind() const {
    return {"FASTQ", compressionName(compression_)};
}

ReadPosition SplitFastqReader::position() const {
    if (compression_ == Compression::GZIP) {
        return oneReader_
                   ? oneReader_->position()
                   : ReadPosition{std::min(fileBytes_, chunks_->chunkStart(part_)), fileBytes_};
    }
    const std::uint64_t text = std::min(textBytes_, part_ * plan_.partBytes);
    const auto bytes =
        textBytes_ == 0 ? 0 : static_cast<unsigned __int128>(fileBytes_) * text / textBytes_;
    return {static_cast<std::uint64_t>(bytes), fileBytes_};
}

std::uint64_t SplitFastqReader::partStart(std::uint64_t part, Parser& parser) const {
    if (part == 0) {
        return 0;
    }
    const std::uint64_t from = part * plan_.partBytes;
    return fourLineRecordStart(parser.searched, textBytes_, from, from + plan_.partBytes,
                               recordSearchBytes, parser.search);
}

void SplitFastqReader::parseParts(Parser& parser, std::uint64_t first, const StopSignal& stop) {
    const auto step = static_cast<std::uint64_t>(plan_.parsers);
    PartReader reader;
    for (std::uint64_t part = first; part < parts_; part += step) {
        // Holds no reads, and no spare's memory while the part is parsed.
        Piece end;
        end.partEnd = true;
        end.partStart = partStart(part, parser);
        if (end.partStart != noRecordStart) {
            // The part reaches to where the next record start is, over parts without one.
            std::uint64_t partEnd = textBytes_;
            for (std::uint64_t later = part + 1; later < parts_; ++later) {
                partEnd = partStart(later, parser);
                if (partEnd != noRecordStart) {
                    break;
                }
                partEnd = textBytes_;
            }
            end.failed =
                !parsePart(parser, reader,
                           FileRange{end.partStart, partEnd - end.partStart, blocks_.get()}, stop);
            if (!end.failed) {
                end.lines = reader.reader->lines();
            }
        }
        const bool failed = end.failed;
        hand(parser, std::move(end), stop);
        if (failed) {
            // What follows is read again by one reader.
            return;
        }
    }
}

void SplitFastqReader::parseChunks(Parser& parser, int parserIndex, const StopSignal& stop) {
    PartReader reader;
    for (;;) {
        std::uint64_t part = 0;
        {
            std::lock_guard<std::mutex> lock(chunkTaking_);
            if (nextChunk_ == parts_) {
                return;
            }
            part = nextChunk_++;
            chunkParsers_[part] = parserIndex;
        }
        chunkTaken_.notify_all();
        Piece end;
        end.partEnd = true;
        end.failed = true;
        const ParallelGzipText::ChunkText chunk =
            chunks_->inflateChunk(part, parser.inflated, stop);
        std::optional<std::uint64_t> start;
        if (chunk.sound) {
            start = part == 0 ? 0 : chunkRecordStart(chunk, parser);
        }
        chunks_->setHead(part, start ? std::optional<std::string>(std::in_place, chunk.text,
                                                                  static_cast<std::size_t>(*start))
                                     : std::nullopt);
        // The records that end in the chunk are parsed while the chunk after it may still be
        // inflated; only its last ones wait for that chunk's head.
        bool bodyParsed = start.has_value();
        std::uint64_t tail = 0;
        std::uint64_t bodyLines = 0;
        if (start) {
            end.partStart = *start;
            tail = lastRecordsStart(chunk, *start, parser);
            if (tail > *start) {
                const FileRange body{*start, tail - *start, nullptr, chunk.text};
                bodyParsed = parsePart(parser, reader, body, stop);
                bodyLines = bodyParsed ? reader.reader->lines() : 0;
            }
        }
        const std::optional<std::string> head =
            bodyParsed ? chunks_->nextHead(part, stop) : std::nullopt;
        // The part ends with the next chunk's head, written after the chunk's text in the
        // room its symbols took.
        if (head && chunk.bytes + head->size() <= 2 * parser.inflated.text.capacity) {
            std::memcpy(chunk.text + chunk.bytes, head->data(), head->size());
            const FileRange range{tail, chunk.bytes + head->size() - tail, nullptr, chunk.text};
            end.failed = !parsePart(parser, reader, range, stop);
            if (!end.failed) {
                end.lines = bodyLines + reader.reader->lines();
            }
            end.textEnd = chunk.memberEnded;
        }
        const bool failed = end.failed;
        const bool ended = end.textEnd;
        hand(parser, std::move(end), stop);
        if (failed || ended) {
            return;
        }
    }
}

SplitFastqReader::Parser* SplitFastqReader::partParser(std::uint64_t part) {
    if (!chunks_) {
        return parsers_[part % parsers_.size()].get();
    }
    StoppableWait wait(stop_, chunkTaking_, chunkTaken_);
    if (!wait.until([&] { return chunkParsers_[part] >= 0; })) {
        return nullptr;
    }
    return parsers_[static_cast<std::size_t>(chunkParsers_[part])].get();
}

std::optional<std::uint64_t>
SplitFastqReader::chunkRecordStart(const ParallelGzipText::ChunkText& chunk, Parser& parser) const {
    FileText text(chunk.text, chunk.bytes, path_);
    // From its second byte, as the first tells whether a line begins there: a record at the
    // chunk's very start is the part before's.
    const std::uint64_t start =
        fourLineRecordStart(text, chunk.bytes, 1, chunk.bytes, recordSearchBytes, parser.search);
    return start == noRecordStart ? std::nullopt : std::optional<std::uint64_t>(start);
}

std::uint64_t SplitFastqReader::lastRecordsStart(const ParallelGzipText::ChunkText& chunk,
                                                 std::uint64_t start, Parser& parser) const {
    if (chunk.bytes < start + 2 * chunkTailBytes) {
        return start;
    }
    FileText text(chunk.text, chunk.bytes, path_);
    const std::uint64_t from = chunk.bytes - chunkTailBytes;
    const std::uint64_t found =
        fourLineRecordStart(text, chunk.bytes, from, chunk.bytes, chunkTailBytes, parser.search);
    return found == noRecordStart ? start : found;
}

bool SplitFastqReader::parsePart(Parser& parser, PartReader& part, FileRange range,
                                 const StopSignal& stop) {
    try {
        if (!part.reader) {
            auto source = std::make_unique<ReadFileSource>(nullptr, fd_, path_, partBlockBytes,
                                                           false, stop, range);
            part.source = source.get();
            part.reader = std::make_unique<SequenceFileReader>(std::move(source), path_,
                                                               longestRead_, fields_, placeMate_);
        } else {
            part.reader->readOtherRange(range);
        }
        RecordBatch batch;
        while (part.reader->next(batch)) {
            Piece piece = takeSpare(parser);
            std::size_t bytes = 0;
            for (const std::string_view read : batch.reads) {
                bytes += read.size();
            }
            piece.bases.setSize(bytes);
            if (fields_.qualities) {
                piece.qualities.setSize(bytes);
                writeRecords(batch, piece);
            } else {
                writeReads(batch, piece);
            }
            if (fields_.annotated()) {
                writeAnnotations(batch, piece);
            }
            hand(parser, std::move(piece), stop);
        }
        // A read error may have ended the part early, at a record's end.
        part.source->throwIfFailed();
        return !stop.requested();
    } catch (const WorkStopped&) {
        throw;
    } catch (...) {
        // Whatever went wrong is found again, and reported, by the one reader that takes over.
        part.reader.reset();
        return false;
    }
}

void SplitFastqReader::writeReads(const RecordBatch& batch, Piece& piece) const {
    char* to = piece.bases.data.get();
    for (const std::string_view read : batch.reads) {
        if (readForm_ != nullptr) {
            readForm_(read, to);
        } else {
            std::memcpy(to, read.data(), read.size());
        }
        to += read.size();
        piece.ends.push_back(static_cast<std::size_t>(to - piece.bases.data.get()));
    }
}

void SplitFastqReader::writeRecords(const RecordBatch& batch, Piece& piece) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const std::string_view read = batch.reads[i];
        const std::string_view quality = batch.qualities[i];
        if (recordForm_ != nullptr) {
            recordForm_(read, quality, piece.bases.data.get() + at,
                        piece.qualities.data.get() + at);
        } else {
            std::memcpy(piece.bases.data.get() + at, read.data(), read.size());
            std::memcpy(piece.qualities.data.get() + at, quality.data(), read.size());
        }
        at += read.size();
        piece.ends.push_back(at);
    }
}

void SplitFastqReader::writeAnnotations(const RecordBatch& batch, Piece& piece) {
    RecordAnnotations& to = piece.annotations;
    for (const std::string_view annotation : batch.annotations) {
        to.bytes.append(annotation.data(), annotation.size());
        to.ends.push_back(to.bytes.size());
    }
}

void SplitFastqReader::PieceBytes::setSize(std::size_t bytes) {
    if (bytes > capacity || !data) {
        // Batches differ a little in size: a quarter more lets the next ones fit. A batch of
        // empty reads has somewhere to be written too.
        const std::size_t grown = std::max<std::size_t>(bytes + bytes / 4, 64);
        data.reset();
        data.reset(new char[grown]);
        capacity = grown;
    }
    size = bytes;
}

SplitFastqReader::Piece SplitFastqReader::takeSpare(Parser& parser) {
    Piece piece;
    parser.spare.tryPop(piece);
    piece.bases.size = 0;
    piece.qualities.size = 0;
    piece.ends.clear();
    piece.annotations.clear();
    piece.partEnd = false;
    piece.failed = false;
    piece.textEnd = false;
    piece.partStart = 0;
    return piece;
}

void SplitFastqReader::hand(Parser& parser, Piece piece, const StopSignal& stop) {
    const std::size_t bytes =
        piece.bases.size + piece.qualities.size + piece.annotations.bytes.size();
    parser.filled.push(std::move(piece), stop, bytes);
}

bool SplitFastqReader::next(RecordBatch& batch) {
    batch.clear();
    if (!oneReader_ && haveCurrent_) {
        // Its parser is known: the piece came from it.
        Parser& parser = *partParser(part_);
        parser.spare.push(std::move(current_), StopSignal::never());
        current_ = Piece();
        haveCurrent_ = false;
    }
    while (!oneReader_ && part_ < parts_) {
        Parser* const parser = partParser(part_);
        // A parser ends each of its parts with a piece, so it is never waited for in vain.
        if (parser == nullptr || !parser->filled.pop(current_, stop_)) {
            return false; // stopped: the parsers hand on nothing more
        }
        if (!current_.partEnd) {
            haveCurrent_ = true;
            batch.addViews(current_.bases.data.get(),
                           fields_.qualities ? current_.qualities.data.get() : nullptr,
                           current_.ends, fields_.annotated() ? &current_.annotations : nullptr);
            handedInPart_ += batch.size();
            return true;
        }
        if (current_.failed) {
            continueInOneReader(current_.partStart);
            break;
        }
        recordsBefore_ += handedInPart_;
        linesBefore_ += current_.lines;
        handedInPart_ = 0;
        part_ = current_.textEnd ? parts_ : part_ + 1;
    }
    if (!oneReader_) {
        return false;
    }
    // The reads of the failed part that were handed on already come again first.
    while (oneReader_->next(batch)) {
        if (toSkip_ >= batch.size()) {
            toSkip_ -= batch.size();
            continue;
        }
        batch.dropFirst(toSkip_);
        toSkip_ = 0;
        return true;
    }
    return false;
}

void SplitFastqReader::continueInOneReader(std::uint64_t start) {
    parsers_.clear();
    if (compression_ == Compression::GZIP) {
        // The one stream inflates the member from its start, and says what is wrong, if
        // anything, in its own words; the reads handed on so far are left out.
        chunks_.reset();
        auto source = std::make_unique<ReadFileSource>(file_.release(), fd_, path_,
                                                       oneStreamBlockBytes_, readAhead_, stop_);
        oneReader_ = std::make_unique<SequenceFileReader>(std::move(source), path_, longestRead_,
                                                          fields_, placeMate_);
        toSkip_ = recordsBefore_ + handedInPart_;
        return;
    }
    const FileRange range{start, textBytes_ - start, blocks_.get()};
    auto source = std::make_unique<ReadFileSource>(
        nullptr, fd_, path_, readBlockBytes(range.length, false), readAhead_, stop_, range);
    oneReader_ = std::make_unique<SequenceFileReader>(
        std::move(source), path_, longestRead_, fields_, placeMate_, recordsBefore_, linesBefore_);
    toSkip_ = handedInPart_;
}

bool SplitFastqReader::inReadForm() const {
    // The one reader that takes over from a failed part hands on the reads as they stand.
    return (fields_.qualities ? recordForm_ != nullptr : readForm_ != nullptr) && !oneReader_;
}

void SplitFastqReader::finish() {
    if (oneReader_) {
        oneReader_->finish();
    }
    parsers_.clear();
}
