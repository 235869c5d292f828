#include "base/RemovedOnSignal.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits.h>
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

void removePath(const char* path) {
    if (::unlink(path) != 0 && (errno == EISDIR || errno == EPERM)) {
        ::rmdir(path);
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
