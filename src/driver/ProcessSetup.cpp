#include "driver/ProcessSetup.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "base/BackgroundWork.hpp"
#include "base/FileErrors.hpp"
#include "driver/OptionValues.hpp"
#include "driver/RunPlan.hpp"
#include "readset/MemoryBudget.hpp"

void limitOwnAddressSpace() {
    mallopt(M_ARENA_MAX, allocatorArenas);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' redzones and shadow frames make frames several times larger.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, threadStackBytes);
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
#endif
}

void startWorkerThreads(int threads) {
    // Short of address space the scheduler may fail to start a worker and then wait for it
    // for ever: a start that takes far too long is a failure, and as the waiting thread cannot
    // report it, the watchdog ends the process with it (see the terminate handler in main).
    BackgroundWork watchdog;
    watchdog.start([](const StopSignal& started) {
        if (!started.waitFor(std::chrono::seconds(10))) {
            try {
                throw NotEnoughMemory();
            } catch (...) {
                std::terminate();
            }
        }
    });
    // Every thread is held until all have arrived, so none can leave a task for another to
    // start; the deadline covers a scheduler that hands out fewer threads than it counts. On a
    // busy machine threads take a while to arrive, and one that starts only later, when the
    // default budget has already shared out the address space, may find none left for it.
    const int workers = std::min(threads, tbb::this_task_arena::max_concurrency());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::atomic<int> arrived{0};
    tbb::parallel_for(
        0, workers,
        [&](int) {
            arrived.fetch_add(1);
            while (arrived.load() < workers && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        },
        tbb::static_partitioner());
    watchdog.requestStop();
    watchdog.join();
}

int availableCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        return std::max(1, CPU_COUNT(&cpus));
    }
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

void raiseOpenFileLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

std::uint64_t openFileLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        return files.rlim_cur;
    }
    return std::uint64_t(1) << 20;
}

std::uint64_t budgetFloor() {
    const char* variable = "CANONICAL_COMPARE_LEAST_BUDGET";
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') {
        return leastUsefulBudget;
    }
    try {
        return parseMemorySize(value);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error(
            errorText(variable, " is ", quoted(value), ", which is no size: ", memorySizeForms));
    }
}
