/*
 * Keeps one path in a static buffer, with an atomic flag that says whether it is to be unlinked.
 * Ordinary code sets and clears the flag, and the signal handler acts on it.
 */
#include "answer/PartialFile.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <limits.h>
#include <unistd.h>

namespace {

// A path of the system's longest, in static memory that a signal handler may read.
char partialPath[PATH_MAX];
std::atomic<bool> partialNoted{false};

extern "C" void removeAndEnd(int signal) {
    removePartialFile();
    // With the default action restored, the raised signal ends the process instead of entering
    // this handler again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void notePartialFile(const std::string& path) {
    // The flag is down while the buffer is overwritten, so a signal cannot unlink a half-copied
    // path.
    forgetPartialFile();
    if (path.size() < sizeof partialPath) {
        std::memcpy(partialPath, path.c_str(), path.size() + 1);
        partialNoted.store(true);
    }
}

void forgetPartialFile() {
    partialNoted.store(false);
}

void removePartialFile() {
    if (partialNoted.exchange(false)) {
        ::unlink(partialPath);
    }
}

void removePartialFileOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
            continue;
        }
        action = {};
        action.sa_handler = removeAndEnd;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}
