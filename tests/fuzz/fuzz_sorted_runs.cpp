// Sorted runs damaged on disk. Fuzz-chosen reads are written as a run in small blocks, the run's
// bytes are changed in fuzz-chosen ways, and the run is read back. Each block carries a CRC-32C
// of its bytes, which notices every change of up to 32 neighbouring bits for certain, and any
// other change but for one chance in 2^32: only a change made knowing the checksum could pass.
// The fuzzer flips bits blindly, so any change within the written bytes must end in an error;
// an unchanged run, or one with bytes appended beyond its recorded end, must give back exactly
// the reads (or records of reads, qualities and annotations) written, in their order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "input/RecordAnnotation.hpp"
#include "readset/RunFormat.hpp"

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

// Thousands of runs a second are written and dropped: in memory where the machine allows.
const std::string& runDir() {
    static const std::string dir = ::access("/dev/shm", W_OK | X_OK) == 0
                                       ? std::string("/dev/shm")
                                       : std::filesystem::temp_directory_path().string();
    return dir;
}

// Reads in byte order, some made of A, C, G and T alone (written four bases a byte), some of
// any bytes (written as they are).
std::vector<std::string> chooseReads(FuzzedDataProvider& input) {
    std::vector<std::string> reads(input.ConsumeIntegralInRange<std::size_t>(0, 64));
    for (std::string& read : reads) {
        const bool bases = input.ConsumeBool();
        read = input.ConsumeRandomLengthString(80);
        if (bases) {
            for (char& c : read) {
                c = "ACGT"[static_cast<unsigned char>(c) & 3];
            }
        }
    }
    std::sort(reads.begin(), reads.end());
    return reads;
}

std::string fileBytes(int fd) {
    std::string bytes;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            std::abort();
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

void replaceFile(int fd, const std::string& bytes) {
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
}

// Names, read groups and a few of these tags (ascending, as the command line lists them); the
// run stores each record's annotation as bytes it never looks into.
RecordFields chooseFields(FuzzedDataProvider& input) {
    static const TagName tagNames[] = {{'B', 'C'}, {'C', 'B'}, {'R', 'X'}, {'X', 'A'}, {'o', 'q'}};
    RecordFields fields;
    fields.qualities = input.ConsumeBool();
    fields.names = input.ConsumeBool();
    fields.readGroups = input.ConsumeBool();
    const auto chosen = input.ConsumeIntegral<std::uint8_t>();
    for (std::size_t i = 0; i < std::size(tagNames); ++i) {
        if ((chosen >> i) & 1) {
            fields.tags[fields.tagCount++] = tagNames[i];
        }
    }
    return fields;
}

// A record's annotation for `fields`: any name, mate, read group and tag values, each field that
// may be missing missing at times, since an absent field and an empty one are different bytes.
std::string chooseAnnotation(FuzzedDataProvider& input, const RecordFields& fields) {
    std::string annotation;
    if (fields.names) {
        const std::string name = input.ConsumeRandomLengthString(24);
        annotation::appendName(annotation, name, input.ConsumeIntegralInRange(0, 2));
    }
    const std::size_t texts = (fields.readGroups ? 1 : 0) + fields.tagCount;
    for (std::size_t i = 0; i < texts; ++i) {
        if (input.ConsumeBool()) {
            annotation::appendText(annotation, input.ConsumeRandomLengthString(40));
        } else {
            annotation::appendAbsent(annotation);
        }
    }
    return annotation;
}

// Bursts of up to four bytes flipped anywhere in the run, the run cut short, bytes appended.
std::string damage(std::string bytes, FuzzedDataProvider& input) {
    const int changes = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < changes && !bytes.empty(); ++i) {
        const std::size_t at = input.ConsumeIntegral<std::uint32_t>() % bytes.size();
        switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0: {
            const std::vector<std::uint8_t> mask =
                input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(1, 4));
            for (std::size_t j = 0; j < mask.size() && at + j < bytes.size(); ++j) {
                bytes[at + j] = static_cast<char>(bytes[at + j] ^ mask[j]);
            }
            break;
        }
        case 1:
            bytes.resize(at);
            break;
        default:
            bytes += input.ConsumeRandomLengthString(16);
            break;
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t blockBytes = input.ConsumeIntegralInRange<std::size_t>(1, 256);
    std::vector<std::string> reads = chooseReads(input);
    // Or records: each read with qualities of its length, in runs of one value as instruments
    // write them (stored compressed) or of any bytes (stored as they are), and with an
    // annotation and its length after them.
    const RecordFields fields = chooseFields(input);
    for (std::string& read : reads) {
        const std::size_t bases = read.size();
        if (fields.qualities) {
            const std::string given = input.ConsumeBytesAsString(bases);
            const char level = given.empty() ? 'F' : given[0];
            read += given.size() == bases ? given : std::string(bases, level);
        }
        if (fields.annotated()) {
            const std::string annotation = chooseAnnotation(input, fields);
            read += annotation;
            char length[RecordFields::annotationLengthBytes];
            writeAnnotationLength(annotation.size(), length);
            read.append(length, sizeof length);
            require(splitRecord(read, fields).annotation == annotation);
        }
    }
    // Several blocks of side streams compressed at once must still reach the file in order.
    const bool sideStreams = fields.qualities || fields.annotated();
    const std::size_t blocksCompressing =
        sideStreams ? input.ConsumeIntegralInRange<std::size_t>(1, 4) : 1;

    RunWriter writer(runDir(), blockBytes, fields, blocksCompressing);
    for (const std::string& read : reads) {
        writer.append(read);
    }
    SortedRun run = writer.finish();
    require(run.reads == reads.size());
    require(run.fields == fields);
    const std::string written = fileBytes(run.file.fd());
    require(written.size() == run.bytes);
    const std::string damaged = damage(written, input);
    replaceFile(run.file.fd(), damaged);
    const bool intact =
        damaged.size() >= written.size() && damaged.compare(0, written.size(), written) == 0;

    RunReader reader(std::move(run), runDir());
    std::vector<std::string> readBack;
    try {
        std::string_view read;
        while (reader.next(read)) {
            require(readBack.size() < reads.size());
            readBack.emplace_back(read);
        }
    } catch (const std::runtime_error&) {
        require(!intact);
        return 0;
    }
    require(intact);
    require(readBack == reads);
    return 0;
}
