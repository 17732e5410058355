# Everything starts here: `make run` and `make test` install what is missing, configure, build and
# then run the program or the tests.

BUILD_DIR      ?= build
TEST_BUILD_DIR ?= build-test
CMAKE_FLAGS    ?=
CTEST_FLAGS    ?= --output-on-failure
JOBS           ?= $(shell nproc)
# The fuzz targets build with clang 19 in a folder of their own; `make fuzz` runs each target for
# FUZZ_SECONDS, `make test` for FUZZ_SMOKE_SECONDS after the tests.
FUZZ_BUILD_DIR     ?= build-fuzz
FUZZ_CXX           ?= clang++-19
FUZZ_CC            ?= clang-19
FUZZ_SECONDS       ?= 300
FUZZ_SMOKE_SECONDS ?= 10

.PHONY: all deps build run test bench fuzz fuzz-build lint clean

all: build

deps:
	@tools/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) --target pelsor screenshot -j $(JOBS)

run: build
	tools/run.sh $(BUILD_DIR)/pelsor

$(TEST_BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELSOR_TESTS=ON \
	  -DPELSOR_SANITIZE=ON $(CMAKE_FLAGS)

test: deps $(TEST_BUILD_DIR)/build.ninja
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS)
	cd $(TEST_BUILD_DIR) && ctest -j $(JOBS) $(CTEST_FLAGS)

$(FUZZ_BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DPELSOR_FUZZ=ON -DCMAKE_C_COMPILER=$(FUZZ_CC) \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) $(CMAKE_FLAGS)

fuzz-build: deps $(FUZZ_BUILD_DIR)/build.ninja
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)

# Every target at once (one core each); a crash, a broken property or a sanitizer report fails the
# run and leaves its input in $(FUZZ_BUILD_DIR)/tests/fuzz/runs/<target>/artifacts/.
fuzz: fuzz-build
	cd $(FUZZ_BUILD_DIR) && FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -j $(JOBS) \
	  --timeout $$(( $(FUZZ_SECONDS) + 120 )) $(CTEST_FLAGS)

# Checks the sources against .clang-format and .clang-tidy and changes nothing; fails on a finding.
# clang-tidy reads the test build's compile_commands.json.
lint: deps $(TEST_BUILD_DIR)/build.ninja
	LINT_JOBS=$(JOBS) tools/lint.sh $(TEST_BUILD_DIR)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELSOR_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) build-bench $(FUZZ_BUILD_DIR)
