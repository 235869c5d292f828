#include "base/RemovedOnSignal.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum Note : int { unused, filling, noted };

struct Slot {
    std::atomic<int> state{unused};
    std::atomic<unsigned> order{0}; // when it was noted, for removing files before their directory
    char path[PATH_MAX];
};

Slot slots[mostPathsRemovedOnSignal];
std::atomic<unsigned> notes{0};

// Unlinks what the directory holds, through calls a signal handler may make (no opendir).
void removeEntries(const char* directory) {
    const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (got <= 0) {
            break;
        }
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            unsigned short length;
            std::memcpy(&length, entries + at + 16, sizeof length);
            const char* name = entries + at + 19;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                ::unlinkat(fd, name, 0);
            }
            at += length;
        }
    }
    ::close(fd);
}

void removePath(const char* path) {
    if (::unlink(path) == 0 || (errno != EISDIR && errno != EPERM)) {
        return;
    }
    // A thread of the run may still write into a directory of its own (htslib builds a
    // reference's index again where it finds it gone) until the signal ends the process: what
    // it wrote after its noted files were removed is removed with the directory.
    for (int attempt = 0; attempt < 100 && ::rmdir(path) != 0 && errno == ENOTEMPTY; ++attempt) {
        removeEntries(path);
    }
}

} // namespace

int notePathRemovedOnSignal(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < mostPathsRemovedOnSignal; ++i) {
        int expected = unused;
        if (slots[i].state.compare_exchange_strong(expected, filling)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].order.store(notes.fetch_add(1) + 1);
            slots[i].state.store(noted);
            return i;
        }
    }
    return -1;
}

void forgetPathRemovedOnSignal(int note) {
    if (note >= 0 && note < mostPathsRemovedOnSignal) {
        slots[note].state.store(unused);
    }
}

void removeNotedPaths() {
    // In the order noted: the files of a directory before the directory.
    for (;;) {
        int first = -1;
        unsigned firstOrder = 0;
        for (int i = 0; i < mostPathsRemovedOnSignal; ++i) {
            const unsigned order = slots[i].order.load();
            if (slots[i].state.load() == noted && (first < 0 || order < firstOrder)) {
                first = i;
                firstOrder = order;
            }
        }
        if (first < 0) {
            return;
        }
        int expected = noted;
        if (slots[first].state.compare_exchange_strong(expected, filling)) {
            removePath(slots[first].path);
            slots[first].state.store(unused);
        }
    }
}
