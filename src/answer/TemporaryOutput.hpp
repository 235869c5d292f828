// Where an output file is written until it is complete: under a temporary name beside the file
// it replaces, `.NAME.PID`, so that the rename at the end stays within one directory. A run
// killed outright leaves that name behind; the next run that writes the same file removes it.
#ifndef TEMPORARY_OUTPUT_HPP
#define TEMPORARY_OUTPUT_HPP

#include <string>
#include <sys/types.h>

// The path that the symbolic links at `path` lead to, whether that file exists or not; `path`
// itself when it is no link (or the links go round in a loop).
std::string linkTarget(const std::string& path);

// The temporary name beside `target` of process `pid`'s `attempt`th try (0 for the first). It
// stays within the longest name that the file system takes (255 bytes in most): of a NAME too
// long for the whole of it in `.NAME.PID.ATTEMPT`, only the first bytes are taken.
std::string temporaryName(const std::string& target, pid_t pid, unsigned attempt);

// Removes the temporary files beside `target` that processes of this user left when they were
// killed: those whose process no longer exists and whose lock nobody holds. A live writer
// holds a lock on its temporary file (lockTemporary), so that a process of another PID
// namespace that shares the directory keeps its file too. Failures are passed over.
void removeLeftoverTemporaries(const std::string& target);

// Takes the lock that marks the temporary file open on `fd` as a live writer's.
void lockTemporary(int fd);

// Whether a rename that failed with `error` failed because the target cannot be replaced by a
// rename at all (a mount point, as a bind-mounted single file is; a directory that does not
// allow it), so that the file is better written in place.
bool renameCannotReplace(int error);

// Whether creating a file in the target's directory failed with `error` because the directory
// does not allow it, while the target itself may still be writable.
bool directoryRefusesNewFiles(int error);

// Writes the whole of file `from` over the file `to`, in place. Returns 0, or the errno of the
// failure.
int copyInPlace(const std::string& from, const std::string& to);

#endif
