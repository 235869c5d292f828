/*
 * Tells whether two names lead to one file by comparing the device and inode that stat gives,
 * following links. Both tests look names up through one helper, which puts standard input's stream
 * behind its name; paths are compared only when neither name exists.
 */
#include "driver/FileIdentity.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "input/ReadBatches.hpp"

// The file that an input name leads to.
bool statName(const std::string& name, struct stat& status) {
    return ::stat(name == standardInput ? "/dev/stdin" : name.c_str(), &status) == 0;
}

bool sameOneTimeStream(const std::string& input1, const std::string& input2) {
    struct stat first;
    struct stat second;
    // One mode is enough, as both names are the same file by then; a regular file gives false,
    // since it can be read twice.
    return statName(input1, first) && statName(input2, second) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino && !S_ISREG(first.st_mode);
}

bool shareOneTimeStream(const std::vector<std::string>& first,
                        const std::vector<std::string>& second, std::string& firstName,
                        std::string& secondName) {
    for (const std::string& a : first) {
        for (const std::string& b : second) {
            if (sameOneTimeStream(a, b)) {
                firstName = a;
                secondName = b;
                return true;
            }
        }
    }
    return false;
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    struct stat first;
    struct stat second;
    const bool firstExists = statName(a, first);
    const bool secondExists = statName(b, second);
    if (firstExists || secondExists) {
        // A name that exists and one that does not are two files; no paths are compared.
        return firstExists && secondExists && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    }
    // Files still to be written: their directories, resolved, and their names.
    std::error_code firstError;
    std::error_code secondError;
    // Resolves the part that exists; an error counts as two different files.
    const std::filesystem::path firstPlace = std::filesystem::weakly_canonical(a, firstError);
    const std::filesystem::path secondPlace = std::filesystem::weakly_canonical(b, secondError);
    return !firstError && !secondError && firstPlace == secondPlace;
}
