#include "answer/TemporaryOutput.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileIo.hpp"

namespace {

// Linux gives up on a path after as many links.
constexpr int mostLinks = 40;

// The longest `.PID.ATTEMPT` that a temporary name ends with: a PID of ten digits at most, fewer
// than a thousand attempts.
constexpr std::size_t longestSuffix = 1 + 10 + 1 + 3;

// What the path's name follows: its directory up to and with the slash, or nothing.
std::string directoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `.NAME.` or, of a NAME too long for the whole of it in the names of `target`'s file system
// (255 bytes in most), its first bytes.
std::string temporaryPrefix(const std::string& target) {
    const std::string directory = directoryPart(target);
    const long longestName = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    const std::size_t limit =
        longestName > 0 ? std::min<std::size_t>(static_cast<std::size_t>(longestName), NAME_MAX)
                        : NAME_MAX;
    const std::size_t room = limit > 1 + longestSuffix ? limit - 1 - longestSuffix : 1;
    return "." + nameOf(target).substr(0, room) + ".";
}

// The decimal number that `text` is, written as std::to_string writes it; 0 where it is none.
unsigned long decimal(const std::string& text) {
    if (text.empty() || text.size() > 10 || text[0] == '0' ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoul(text);
}

// The process whose temporary name `entry` is, for names that begin with `prefix`; 0 where it
// is not such a name.
pid_t writerOf(const std::string& entry, const std::string& prefix) {
    if (entry.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    const std::string rest = entry.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot != std::string::npos && decimal(rest.substr(dot + 1)) == 0) {
        return 0;
    }
    const unsigned long pid = decimal(rest.substr(0, dot));
    return pid <= static_cast<unsigned long>(INT_MAX) ? static_cast<pid_t>(pid) : 0;
}

bool processIsGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the leftover `entry` of directory `dir` if it is a regular file of this user that no
// live writer holds a lock on.
void removeIfAbandoned(int dir, const char* entry) {
    struct stat status {};
    if (::fstatat(dir, entry, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return;
    }
    const int fd = ::openat(dir, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlinkat(dir, entry, 0);
    }
    ::close(fd);
}

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

std::string linkTarget(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < mostLinks; ++hop) {
        char link[PATH_MAX];
        const ssize_t size = ::readlink(at.c_str(), link, sizeof link);
        if (size <= 0 || static_cast<std::size_t>(size) == sizeof link) {
            return at;
        }
        const std::string to(link, static_cast<std::size_t>(size));
        at = to[0] == '/' ? to : directoryPart(at) + to;
    }
    return path;
}

std::string temporaryName(const std::string& target, pid_t pid, unsigned attempt) {
    std::string name = directoryPart(target) + temporaryPrefix(target) + std::to_string(pid);
    if (attempt > 0) {
        name += "." + std::to_string(attempt);
    }
    return name;
}

void removeLeftoverTemporaries(const std::string& target) {
    const std::string directory = directoryPart(target);
    const std::unique_ptr<DIR, DirectoryCloser> dir(
        ::opendir(directory.empty() ? "." : directory.c_str()));
    if (!dir) {
        return;
    }
    const std::string prefix = temporaryPrefix(target);
    while (const dirent* entry = ::readdir(dir.get())) {
        const pid_t writer = writerOf(entry->d_name, prefix);
        if (writer > 0 && writer != ::getpid() && processIsGone(writer)) {
            removeIfAbandoned(::dirfd(dir.get()), entry->d_name);
        }
    }
}

void lockTemporary(int fd) {
    // Where the file system has no locks, the process's existence is the only sign.
    ::flock(fd, LOCK_EX | LOCK_NB);
}

bool renameCannotReplace(int error) {
    return error == EBUSY || error == EXDEV || error == EPERM || error == EACCES || error == EROFS;
}

bool directoryRefusesNewFiles(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

int copyInPlace(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    struct stat status {};
    if (::fstat(in, &status) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = copyFully(in, out, static_cast<std::uint64_t>(status.st_size)).error;
    }
    ::close(in);
    // A full disk may show itself only when the file is closed.
    if (::close(out) != 0 && error == 0) {
        error = errno;
    }
    return error;
}
