/*
 * Holds the note of the one temporary output file being written and has it removed when an ending
 * signal arrives.
 */
#include "answer/PartialFile.hpp"

#include <atomic>
#include <csignal>

#include "base/RemovedOnSignal.hpp"

namespace {

std::atomic<int> partialNote{-1};

extern "C" void removeAndEnd(int signal) {
    removePartialFile();
    // With this handler still in place, the raised signal would run it again instead of ending the
    // process.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void notePartialFile(const std::string& path) {
    forgetPartialFile();
    partialNote.store(notePathRemovedOnSignal(path));
}

void forgetPartialFile() {
    forgetPathRemovedOnSignal(partialNote.exchange(-1));
}

void removePartialFile() {
    partialNote.store(-1);
    removeNotedPaths();
}

void removePartialFileOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // This first call only asks for the present action, so that an ignored signal is left
        // alone.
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
