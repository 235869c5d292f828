#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "RunDirectory.hpp"
#include "base/RemovedOnSignal.hpp"

namespace {

void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

} // namespace

// A thread that writes into a noted directory until the signal ends the process (htslib indexing
// a reference anew) may leave files nobody noted: the directory goes with them.
TEST(RemovedOnSignal, ANotedDirectoryGoesWithWhatItHolds) {
    struct Case {
        const char* name;
        bool noteFile;
        bool unnotedFiles;
    };
    const Case cases[] = {
        {"noted file only", true, false},
        {"files nobody noted", false, true},
        {"both", true, true},
        {"empty, noted file already gone", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunDir run;
        const std::string directory = run.path() + "/made";
        std::filesystem::create_directory(directory);
        const std::string file = directory + "/ref.fa.fai";
        if (c.noteFile && std::string(c.name).find("gone") == std::string::npos) {
            touch(file);
        }
        if (c.unnotedFiles) {
            for (int i = 0; i < 300; ++i) { // more than one read of the directory's entries
                touch(directory + "/written-late-" + std::to_string(i));
            }
        }
        const int fileNote = c.noteFile ? notePathRemovedOnSignal(file) : -1;
        const int directoryNote = notePathRemovedOnSignal(directory);
        ASSERT_GE(directoryNote, 0);
        removeNotedPaths();
        EXPECT_FALSE(std::filesystem::exists(directory));
        forgetPathRemovedOnSignal(fileNote);
        forgetPathRemovedOnSignal(directoryNote);
    }
}

// Only what is noted goes: a noted file in a directory that is not noted leaves the directory
// and its other files.
TEST(RemovedOnSignal, OnlyNotedPathsGo) {
    RunDir run;
    const std::string kept = run.path() + "/kept";
    const std::string noted = run.path() + "/noted";
    touch(kept);
    touch(noted);
    const int note = notePathRemovedOnSignal(noted);
    removeNotedPaths();
    EXPECT_FALSE(std::filesystem::exists(noted));
    EXPECT_TRUE(std::filesystem::exists(kept));
    forgetPathRemovedOnSignal(note);
}
