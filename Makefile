# The two set-up commands are `make run` and `make test`; see README.md.
# Every target that builds installs what it needs first (scripts/install-deps.sh: the common
# list scripts/packages.txt, and the target's own extra list where it has one), so that any of
# them works as the first command on a fresh Debian 12.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
SANITIZE ?= ON
BUILD_TYPE ?= Debug
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKEYUPGRADE_SANITIZE=$(SANITIZE)

.PHONY: all deps configure build test run bench format clean fuzz package windows tsan

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The tests run the Windows build's programs under Wine as well.
test: windows
	$(MAKE) build CMAKE_FLAGS="$(CMAKE_FLAGS) -DKEYUPGRADE_WINDOWS_BUILD=$(abspath $(WINDOWS_BUILD_DIR))"
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

run: build
	./scripts/run-demo.sh $(BUILD_DIR)

# The Windows build, with MinGW-w64 (installed, with Wine for its tests, when missing): the
# core, keyupgrade-cli.exe and the core's tests, statically linked, in $(WINDOWS_BUILD_DIR)/bin.
WINDOWS_BUILD_DIR ?= build-windows

windows:
	./scripts/install-deps.sh scripts/packages-windows.txt
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

# Figures of time, CPU and memory need the optimised build without sanitizers, in a folder of
# its own so that it never reconfigures the test build.
BENCH_BUILD_DIR ?= build-bench

bench:
	$(MAKE) build BUILD_DIR=$(BENCH_BUILD_DIR) SANITIZE=OFF BUILD_TYPE=RelWithDebInfo
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target benchmarks
	./scripts/run-benchmarks.sh $(BENCH_BUILD_DIR)

# The tests, the simulator, the command line and both windows under ThreadSanitizer, in a folder
# of their own. A race fails its test. scripts/tsan.supp lists what the sanitizer cannot see (Qt's
# own locks), a line each on why. The package's tests do not apply to this build.
TSAN_BUILD_DIR ?= build-tsan

tsan:
	$(MAKE) build BUILD_DIR=$(TSAN_BUILD_DIR) \
		CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYUPGRADE_SANITIZE=OFF -DKEYUPGRADE_TSAN=ON"
	cd $(TSAN_BUILD_DIR) && \
		TSAN_OPTIONS="suppressions=$(abspath scripts/tsan.supp) halt_on_error=1 second_deadlock_stack=1" \
		ctest --output-on-failure -j $(JOBS) --timeout 600 -E '^package_'

# The Debian package, from a Release build without sanitizers in its own folder:
# $(PACKAGE_BUILD_DIR)/keyupgrade_<version>_<arch>.deb
PACKAGE_BUILD_DIR ?= build-package

package: deps
	JOBS=$(JOBS) ./scripts/package.sh $(PACKAGE_BUILD_DIR)

# The fuzzers, built with clang in their own folder, each run for FUZZ_SECONDS over its seed
# corpus: image_fuzzer on image files, reply_fuzzer on a receiver's replies. New inputs they
# find go to $(FUZZ_BUILD_DIR)/corpus-<fuzzer>, crashes to $(FUZZ_BUILD_DIR)/artifacts.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600

fuzz:
	./scripts/install-deps.sh scripts/packages-fuzz.txt
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DKEYUPGRADE_FUZZ=ON
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target image_fuzzer reply_fuzzer
	mkdir -p $(FUZZ_BUILD_DIR)/corpus-image $(FUZZ_BUILD_DIR)/corpus-reply $(FUZZ_BUILD_DIR)/artifacts
	$(FUZZ_BUILD_DIR)/bin/image_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
		-artifact_prefix=$(FUZZ_BUILD_DIR)/artifacts/ $(FUZZ_BUILD_DIR)/corpus-image tests/fuzz/corpus
	$(FUZZ_BUILD_DIR)/bin/reply_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
		-artifact_prefix=$(FUZZ_BUILD_DIR)/artifacts/ $(FUZZ_BUILD_DIR)/corpus-reply \
		tests/fuzz/reply-corpus

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)
