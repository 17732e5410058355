# Everything starts here: `make run` and `make test` install what is missing, configure, build and
# then run the program or the tests.

BUILD_DIR      ?= build
TEST_BUILD_DIR ?= build-test
CMAKE_FLAGS    ?=
CTEST_FLAGS    ?= --output-on-failure
JOBS           ?= $(shell nproc)

.PHONY: all deps build run test bench clean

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
	cd $(TEST_BUILD_DIR) && ctest -j $(JOBS) $(CTEST_FLAGS)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELSOR_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) build-bench
