# Set-up, build and checks. `make run` and `make test` install missing Debian packages first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench fuzz format clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-example.sh $(BUILD)/CanonicalCompare

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Not part of test: generates a few GB under bench/work/ and takes minutes (BENCH_QUICK=1: seconds).
bench:
	@scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)
	bench/run_bench.sh $(BUILD)

format:
	clang-format -i src/*.cpp src/*.hpp include/*.hpp tests/*/*.cpp bench/*.cpp

clean:
	rm -rf $(BUILD)
