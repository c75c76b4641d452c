# The two commands of the README, plus a few conveniences.
#   make run   installs what is missing, builds, runs the main job
#   make test  the same set-up, then the whole test suite
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench test-sanitizers test-asan test-tsan format check-format clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-main-job.sh $(BUILD_DIR)/product

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Benchmarks against references measured in the same run; figures in $(BUILD_DIR)/bench/results.json.
# BENCH_DECRYPT_MIB and BENCH_PHONE_FILES size the decrypter and phone benchmarks.
bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target bench-programs
	@python3 bench/run_benchmarks.py --build $(BUILD_DIR)

# Sanitizer runs (CI's second step): the non-GUI suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests (task system, dispatch queue, bus and loader)
# under ThreadSanitizer. Each has its own build folder, reused between runs.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
TSAN_TARGETS ?= marrow_test pane_dispatch_queue_test pane_first_caller_test \
  core_plugin_loader_test core_command_bus_test core_bus_threads_test core_bus_load_test \
  Fernhook fernhook_concurrency_test

test-sanitizers: test-asan test-tsan

# The build itself runs sanitized tools (the demo phone's key screen), so it gets the same options.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/cmake/sanitizers/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-asan: deps
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREVAN_SANITIZE=address,undefined >/dev/null
	@$(ASAN_ENV) cmake --build $(ASAN_DIR) -j $(JOBS)
	@cd $(ASAN_DIR) && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) -LE 'nosan'

test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREVAN_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	@cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -L 'concurrency'

format:
	@git ls-files '*.cc' '*.h' '*.c' | xargs clang-format -i

check-format:
	@git ls-files '*.cc' '*.h' '*.c' | xargs clang-format --dry-run --Werror

clean:
	@rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR)

# Fuzzing: a clang build with the address and undefined-behaviour sanitizers in $(FUZZ_BUILD_DIR),
# then every fuzz target for FUZZ_SECONDS seconds, one after the other, each from a scratch copy
# of its seed corpus (fuzz/README.md). The corpora's replay tests are part of `make test`.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: fuzz
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -DOSTREVAN_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREVAN_SANITIZE=address,undefined >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_targets
	@fuzz/run_fuzzers.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)
