#include "input/ReferenceForDecoding.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <htslib/hfile.h>
#include <htslib/hts.h>

#include "base/FileErrors.hpp"
#include "base/RemovedOnSignal.hpp"

namespace {

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Whether htslib finds all it needs beside the reference, and so writes nothing there: the
// index, and for a BGZF-compressed reference the index of its blocks too.
bool indexedInPlace(const std::string& reference) {
    if (!exists(reference + ".fai")) {
        return false;
    }
    hFILE* file = hopen(reference.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    htsFormat format;
    const bool compressed =
        hts_detect_format(file, &format) == 0 && format.compression != no_compression;
    hclose_abruptly(file);
    return !compressed || exists(reference + ".gzi");
}

std::string baseName(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? "reference.fa" : name;
}

} // namespace

void checkReference(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    struct stat status;
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        error = EISDIR;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (error != 0) {
        throw fileError("Can't open the reference ", quoted(path), ": ", std::strerror(error));
    }
    hFILE* file = hopen(path.c_str(), "r");
    if (file == nullptr) {
        throw fileError("Can't open the reference ", quoted(path), ": ", std::strerror(errno));
    }
    htsFormat format;
    const bool detected = hts_detect_format(file, &format) == 0;
    hclose_abruptly(file);
    if (!detected || format.format != fasta_format) {
        throw fileError(quoted(path), " is not a FASTA reference");
    }
    // htslib reads a reference as plain text or BGZF, which can be read from any offset; a
    // FASTA that gzip or xz compressed is one, only not in a form it can index.
    if (format.compression != no_compression && format.compression != bgzf) {
        throw fileError(quoted(path),
                        " is FASTA compressed other than by bgzip, which htslib cannot read as a "
                        "reference: compress it with bgzip, or decompress it");
    }
}

ReferenceForDecoding::ReferenceForDecoding(const std::string& reference, const std::string& tempDir)
    : path_(reference) {
    if (indexedInPlace(reference)) {
        return;
    }
    std::string directory = tempDir + "/CanonicalCompare-reference-XXXXXX";
    if (::mkdtemp(&directory[0]) == nullptr) {
        throw fileError("Can't make a directory in ", quoted(tempDir),
                        " for the index of the reference ", quoted(reference), ": ",
                        std::strerror(errno));
    }
    directory_ = directory;
    const std::string link = directory_ + "/" + baseName(reference);
    // A signal that ends the run removes the link first, so that htslib cannot read the
    // reference again to index it anew, then what htslib writes there, then the directory.
    for (const std::string& path : {link, link + ".fai", link + ".gzi", directory_}) {
        notes_.push_back(notePathRemovedOnSignal(path));
    }
    std::error_code error;
    const std::filesystem::path target = std::filesystem::absolute(reference, error);
    if (error || ::symlink(target.c_str(), link.c_str()) != 0) {
        const int why = error ? error.value() : errno;
        std::filesystem::remove_all(directory_, error);
        forgetNotes();
        throw fileError("Can't make a directory in ", quoted(tempDir),
                        " for the index of the reference ", quoted(reference), ": ",
                        std::strerror(why));
    }
    path_ = link;
}

ReferenceForDecoding::~ReferenceForDecoding() {
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    forgetNotes();
}

void ReferenceForDecoding::forgetNotes() {
    for (const int note : notes_) {
        forgetPathRemovedOnSignal(note);
    }
    notes_.clear();
}
