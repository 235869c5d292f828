#include "driver/FileIdentity.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "input/ReadBatches.hpp"

namespace {

bool statName(const std::string& name, struct stat& status) {
    return ::stat(name == standardInput ? "/dev/stdin" : name.c_str(), &status) == 0;
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    struct stat first;
    struct stat second;
    const bool firstExists = statName(a, first);
    const bool secondExists = statName(b, second);
    if (firstExists || secondExists) {
        return firstExists && secondExists && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    }
    // Files still to be written: their directories, resolved, and their names.
    std::error_code firstError;
    std::error_code secondError;
    const std::filesystem::path firstPlace = std::filesystem::weakly_canonical(a, firstError);
    const std::filesystem::path secondPlace = std::filesystem::weakly_canonical(b, secondError);
    return !firstError && !secondError && firstPlace == secondPlace;
}
