// What a run leaves when it ends early: no partial output file. An output file is written under
// a temporary name beside its own and renamed to it once complete; while it is being written,
// that temporary file is noted here, so that a failure or an ending signal removes it.
#ifndef PARTIAL_FILE_HPP
#define PARTIAL_FILE_HPP

#include <string>

// Notes the temporary file being written (one at a time) and forgets it again.
void notePartialFile(const std::string& path);
void forgetPartialFile();

// Removes the noted file, if any, with every other path noted to go with the run (see
// base/RemovedOnSignal.hpp). Safe in a signal handler.
void removePartialFile();

// SIGINT, SIGTERM and SIGHUP remove the noted file and the other paths noted and then end the
// process as the signal would have (so a shell shows 128 + the signal's number). A signal that
// was ignored when the process started, as in a background job of a script, stays ignored.
void removePartialFileOnSignals();

#endif
