# The two commands of the README, plus a few conveniences.
#   make run   installs what is missing, builds, runs the main job
#   make test  the same set-up, then the whole test suite
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test format check-format clean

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

format:
	@git ls-files '*.cc' '*.h' '*.c' | xargs clang-format -i

check-format:
	@git ls-files '*.cc' '*.h' '*.c' | xargs clang-format --dry-run --Werror

clean:
	@rm -rf $(BUILD_DIR)
