# The two commands of the README, plus a few conveniences.
#   make run   installs what is missing, builds, runs the main job
#   make test  the same set-up, then the whole test suite
#
# Every build goes through a preset of CMakePresets.json: `dev` (warnings shown) on a developer's
# machine, `ci` (warnings are errors) where the CI variable is set, as it is in CI; PRESET=ci
# makes a developer's build strict too. Both build in build/.
PRESET ?= $(if $(CI),ci,dev)
JOBS ?= $(shell nproc)
BUILD_DIR := build

.PHONY: all deps configure build run test test-faults bench test-sanitizers test-asan test-tsan package format \
  check-format clean fuzz

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@scripts/run-main-job.sh $(BUILD_DIR)/product

# The Debian package (build/package/ostrevan_<version>_amd64.deb).
package: build
	@cmake --build --preset $(PRESET) -j $(JOBS) --target package

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# The fault tables (label faults): the disk filling up, the phone going away, processes killed
# mid-write. Slower than the rest, so not part of `make test`; CI runs them after it.
test-faults: build
	@cd $(BUILD_DIR) && ctest -L faults -j $(JOBS) --output-on-failure

# Benchmarks against references measured in the same run; figures in build/bench/results.json.
# BENCH_DECRYPT_MIB and BENCH_PHONE_FILES size the decrypter and phone benchmarks.
bench: build
	@cmake --build --preset $(PRESET) -j $(JOBS) --target bench-programs
	@python3 bench/run_benchmarks.py --build $(BUILD_DIR)

# Sanitizer runs (CI's second step): the non-GUI suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan, build-asan/), the concurrency tests (task system,
# dispatch queue, bus and loader, backend) under ThreadSanitizer, built with clang so that its
# thread-safety analysis checks the lock annotations (preset tsan, build-tsan/). Each has its own
# build folder, reused between runs; the presets carry the sanitizers' options.
test-sanitizers: test-asan test-tsan

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS)

format:
	@git ls-files '*.cc' '*.h' '*.c' | xargs clang-format -i

check-format:
	@git ls-files '*.cc' '*.h' '*.c' | xargs clang-format --dry-run --Werror

clean:
	@rm -rf build build-asan build-tsan build-fuzz

# Fuzzing: a clang build with the address and undefined-behaviour sanitizers (preset fuzz,
# build-fuzz/), then every fuzz target for FUZZ_SECONDS seconds, one after the other, each from a
# scratch copy of its seed corpus (fuzz/README.md). The corpora's replay tests are part of
# `make test`.
FUZZ_SECONDS ?= 60

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@fuzz/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS)
