# The two set-up commands are `make run` and `make test`; see README.md.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
SANITIZE ?= ON
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug -DKEYUPGRADE_SANITIZE=$(SANITIZE)

.PHONY: all deps configure build test run bench format clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

run: build
	./scripts/run-demo.sh $(BUILD_DIR)

bench: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	./scripts/run-benchmarks.sh $(BUILD_DIR)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)
