// Paths that a run makes and that must not outlive it, however it ends: noted while they exist,
// so that a signal that ends the run, or a failure that ends it without unwinding, removes
// them. They are kept in static memory that a signal handler may read.
#ifndef REMOVED_ON_SIGNAL_HPP
#define REMOVED_ON_SIGNAL_HPP

#include <string>

// The paths noted at once, at most; one beyond them is not noted.
constexpr int mostPathsRemovedOnSignal = 16;

// Notes the path (a file, or a directory that the paths noted before it leave empty) and returns
// its note, or -1 where none is free or the path is too long.
int notePathRemovedOnSignal(const std::string& path);

// Forgets the note, once its path is gone or kept; -1 is none.
void forgetPathRemovedOnSignal(int note);

// Removes every path noted, in the order noted, and forgets it. Safe in a signal handler.
void removeNotedPaths();

#endif
