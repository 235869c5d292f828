# Set-up, build and checks. `make run` and `make test` install missing Debian packages first.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
# Seconds per fuzz target for `make fuzz`; `make test` gives each 10. Both run JOBS targets at
# once.
FUZZ_SECONDS ?= 600
# Every C++ source of the project, wherever it lives, for the format check and `make format`.
CXX_SOURCES = $(shell git ls-files '*.cpp' '*.hpp' '*.h')

SANITIZE = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# A sanitizer report ends the process with status 99, which no test takes for one of the tool's
# answers (0 and 1), so any report fails the run.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:exitcode=99 UBSAN_OPTIONS=print_stacktrace=1:exitcode=99:suppressions=$(CURDIR)/tests/sanitizers/ubsan.supp \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp
# The first race ends the run with status 99 too. Every run of the tool gets a budget of 1 MiB
# and four threads unless the test gives them, so that loads write runs, merge them in passes and
# read ahead, without the sanitizer's cost for a thread on every core; the runs of a merge are
# decoded on threads of their own from any share (the tool's least is 256 MiB).
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:exitcode=99:second_deadlock_stack=1:history_size=7:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp \
  TOOL_TEST_MEMORY=1M TOOL_TEST_THREADS=4

.PHONY: all deps deps-test build run test test-asan test-tsan fuzz-build test-fuzz bench bench-render fuzz \
  stress format format-check clean install package

all: build

deps:
	@scripts/install-deps.sh

deps-test:
	@scripts/install-deps.sh --test

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Where `make install` puts the tool, its manual page, its completion and the library.
PREFIX ?= /usr/local

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package of the tool (binary, manual page, completion), left in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

run: build
	@scripts/run-example.sh $(BUILD)/CanonicalCompare

test: deps-test format-check build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan test-tsan test-fuzz

# The whole suite again, built under AddressSanitizer and UndefinedBehaviorSanitizer. The
# installed-package test builds its consumer with the same flags (CXXFLAGS, LDFLAGS).
test-asan: deps-test
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCANONICAL_COMPARE_BENCH=OFF \
	  -DCANONICAL_COMPARE_PACKAGE_TEST=OFF \
	  -DCMAKE_CXX_FLAGS="-O1 $(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) CXXFLAGS="$(SANITIZE)" LDFLAGS="$(SANITIZE)" \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The end-to-end suite again, with the tool built under ThreadSanitizer: its threads, the task
# scheduler's workers running its tasks and htslib's pool are checked for data races and
# lock-order inversions. The scheduler's library is built with the sanitizer too, once for the
# build tree (in $(TSAN_BUILD)/tbb/).
test-tsan: deps-test
	tbb=$$(scripts/build-thread-checked-tbb.sh $(TSAN_BUILD)/tbb $(JOBS)) && \
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCANONICAL_COMPARE_BENCH=OFF \
	  -DCANONICAL_COMPARE_TOOL_SANITIZER=thread -DTOOL_TEST_TIMEOUT=1200 \
	  -DCANONICAL_COMPARE_RUN_THREADS_MEMORY=0 -DTBB_DIR="$$tbb/lib/cmake/TBB"
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target tool_tests record_tests
	$(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L end-to-end

fuzz-build: deps-test
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DCANONICAL_COMPARE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# A short run of every fuzz target, as part of test, with a fixed seed so that it repeats.
test-fuzz: fuzz-build
	scripts/run-fuzz.sh $(FUZZ_BUILD) 10 1 $(JOBS)

# Long runs: FUZZ_SECONDS per target. Inputs found are kept under $(FUZZ_BUILD)/fuzz-work/.
fuzz: fuzz-build
	scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) 0 $(JOBS)

# Not part of test: generates about 40 GB under bench/work/ once and takes about half an hour
# (BENCH_QUICK=1: a minute or two; BENCH_ONLY="..." picks scenarios). Measuring writes the
# results file; rendering turns it into RESULTS.md, the plot and the README's table.
bench:
	@scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)
	bench/bench.py measure $(BUILD)
	bench/bench.py render

# The report again from the results file, as after a change to the goals or the report's form.
bench-render:
	@scripts/install-deps.sh --bench
	bench/bench.py render

# Not part of test: 2 x 4M reads of 150 bp under ulimit -v 1.5 GiB with the default budget,
# twenty times in a row, then 2 x 8M empty reads with --memory 1T under a limit just above what
# the tool takes to start, two hundred times; any failure fails it. The files are generated once
# into $(BUILD)/stress/.
stress: build
	scripts/run-stress.sh $(BUILD)

# With no file named, clang-format would wait for standard input: say why there are none.
CXX_SOURCES_FOUND = @test -n "$(CXX_SOURCES)" || \
  { echo "no C++ sources found: the format check lists them with git" >&2; exit 1; }

format:
	$(CXX_SOURCES_FOUND)
	clang-format -i $(CXX_SOURCES)

# Fails, naming the file and line, on any source that `make format` would change.
format-check: deps-test
	$(CXX_SOURCES_FOUND)
	clang-format --dry-run --Werror $(CXX_SOURCES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
