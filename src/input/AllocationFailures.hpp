// The record parser swallows the exceptions raised while it fills a batch, an allocation
// failure among them, and getline keeps the part of a line it could store and just marks the
// stream bad. So an allocation failure is noted on the thread where it happens and looked at
// once a file has been read, lest a record cut short pass for a whole one.
#ifndef ALLOCATION_FAILURES_HPP
#define ALLOCATION_FAILURES_HPP

// Installs the new-handler that notes failures. Called once by main.
void noteAllocationFailures();

// Forgets earlier failures on the calling thread.
void clearAllocationFailures();

// Throws std::bad_alloc if an allocation failed on the calling thread since the last clear.
void throwIfAllocationFailed();

#endif
