// The process's set-up before any work starts: its threads and the system's limits
// as the work needs them.
#ifndef PROCESS_SETUP_HPP
#define PROCESS_SETUP_HPP

#include <cstdint>

// Starts the task scheduler's worker threads while memory is still plentiful. A worker that the
// scheduler fails to start later, once memory runs short, ends the process from inside the
// scheduler rather than raising an exception that could be reported. Called once by main, with
// a terminate handler in place and the scheduler limited to `threads`: a start that hangs ends
// in std::terminate.
void startWorkerThreads(int threads);

// Caps what the allocator and the threads reserve of the address space, so that the tool's own
// costs are what the run plan counts. Called once by main, before any thread starts.
void limitOwnAddressSpace();

// The CPUs that the process may run on, which on a shared machine or under a scheduler's
// affinity mask is fewer than the machine has.
int availableCpus();

// Lets the process open as many sorted runs at once as the system allows it.
void raiseOpenFileLimit();

// The descriptors the process may have open.
std::uint64_t openFileLimit();

// The least budget a run that holds reads is given (RunPlan's leastUsefulBudget). For the test
// suite alone, whose fixtures of a few reads are sent to sorted runs and merges by budgets of a
// few bytes, the environment variable CANONICAL_COMPARE_LEAST_BUDGET gives another, as a size of
// --memory (empty: the tool's own); a value that is no size is an error naming it.
std::uint64_t budgetFloor();

#endif
