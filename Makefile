# Thin wrapper around CMake. `make` builds the release programs into
# build/bin/, `make test` builds the sanitizer tree and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# The control panel's port for `make run` (WEB=PORT to change it).
WEB ?= 8090

.PHONY: all bootstrap test test-asan test-tsan test-repeat soak bench arm test-arm package board test-board run reset demo test-browser fuzz clean help

all: bootstrap
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFISCAL_BIN_DIR=$(CURDIR)/build/bin -DFISCAL_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)
	@echo "Programs: $(CURDIR)/build/bin/fiscal-sim, frctl, fiscal-gateway, fiscal-check and fiscal-core ('make run' starts the simulated register)"

help:
	@echo "make               build fiscal-core, fiscal-sim, frctl, fiscal-gateway and fiscal-check into build/bin/"
	@echo "make run           the simulated register in sim-data/, panel on http://127.0.0.1:$(WEB)/"
	@echo "                   (WEB=PORT another panel port, TCP=PORT also the host line on TCP,"
	@echo "                   VERBOSE=1 the firmware's diagnostics on the terminal too)"
	@echo "make reset         make sim-data/ a new register again (refused while it runs)"
	@echo "make demo          a working day at a fresh register, printed as it goes"
	@echo "make test          every test, sanitizer builds (JOBS=N to limit the parallel jobs)"
	@echo "                   = make test-asan (ASan+UBSan) and make test-tsan (ThreadSanitizer);"
	@echo "                   TESTS=REGEX only the matching tests"
	@echo "make test-repeat   the power-cut and fault tests N times (20) in a row (TESTS=REGEX others)"
	@echo "make test-browser  the paper page and the control panel in headless Chromium"
	@echo "make bench         the benchmarks, each figure beside its floor or goal"
	@echo "make soak          SOAK_RECEIPTS receipts (10000) through the host line, then fiscal-check"
	@echo "make arm           the board's build in build/arm (cross compiler)"
	@echo "make test-arm      the board build's tests under qemu-arm"
	@echo "make package       the board's Debian package"
	@echo "make board         the emulated ARM board with the package (scripts/board.sh runs it)"
	@echo "make test-board    the emulated board through its host line, with power cuts"
	@echo "make fuzz          libFuzzer builds of the fuzz targets (clang)"
	@echo "make clean         remove build/"
	@echo "make bootstrap     install the Debian packages the build needs (as root)"

bootstrap:
	@scripts/bootstrap.sh

# Debug tree with AddressSanitizer and UndefinedBehaviorSanitizer for every
# test (test-asan), and a small ThreadSanitizer tree for the parts both
# threads share (test-tsan). TESTS=REGEX runs only the matching tests.
test: test-asan test-tsan
test-asan: bootstrap
	cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DFISCAL_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build/debug -j $(JOBS)
	ctest --test-dir build/debug --output-on-failure -j $(JOBS) $(if $(TESTS),-R '$(TESTS)')
test-tsan: bootstrap
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DFISCAL_SANITIZE=thread -DFISCAL_TSAN_ONLY=ON $(CMAKE_FLAGS)
	cmake --build build/tsan -j $(JOBS)
	ctest --test-dir build/tsan --output-on-failure -j $(JOBS) $(if $(TESTS),-R '$(TESTS)')

# The power-cut, torn-write and fault-window tests N times in a row in the
# sanitizer tree, every round even after one failed; TESTS=REGEX another
# set of tests. Each round's time and result on one line, then a count.
N ?= 20
REPEAT_TESTS = ^(PowerCut\.|Day/PowerCutSweep\.|Day/FaultWindow\.)
test-repeat: bootstrap
	cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DFISCAL_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build/debug -j $(JOBS)
	@scripts/repeat_tests.sh build/debug '$(or $(TESTS),$(REPEAT_TESTS))' $(N) $(JOBS)

# SOAK_RECEIPTS receipts through the host line of the release fiscal-sim,
# a restart every 1,000, then fiscal-check; prints time and memory figures.
# SOAK_KEEP=DIR keeps a copy of the device.
SOAK_RECEIPTS ?= 10000
soak: all
	build/release/fiscal-soak --receipts $(SOAK_RECEIPTS) $(if $(SOAK_KEEP),--keep $(SOAK_KEEP))

# The benchmarks (release tree), then every figure beside its floor or goal.
# BENCH_ARGS, e.g. --receipts=1000 for a shorter session or
# --benchmark_filter=Store.
# The store is held against the tree of the last bench/RESULTS.md before the
# store journal's owner and syncs (BENCH_BASELINE), built in build/bench-base.
# Exits non-zero when a goal is missed.
BENCH_BASELINE ?= 5fb0e36
bench: bootstrap
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFISCAL_BIN_DIR=$(CURDIR)/build/bin -DFISCAL_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS) --target fiscal-bench fiscal-sim fiscal-gateway
	scripts/bench_baseline.sh $(BENCH_BASELINE) build/bench-base $(JOBS) || true
	build/bin/fiscal-bench $$([ -x build/bench-base/bin/fiscal-bench ] && echo --baseline=$(CURDIR)/build/bench-base/bin/fiscal-bench) $(BENCH_ARGS)

# The board's build in build/arm: fiscal-core (build/arm/bin/fiscal-core)
# and the in-process tests for 32-bit ARM, optimized with asserts kept and
# without sanitizers. GoogleTest is built from its Debian sources.
ARM_CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-linux-gnueabihf.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DCMAKE_C_FLAGS_RELEASE=-O2 \
  -DFISCAL_GTEST_SOURCE=/usr/src/googletest -DFISCAL_PROCESS_TESTS=OFF
arm:
	@scripts/bootstrap.sh --arm
	cmake -S . -B build/arm $(ARM_CMAKE_FLAGS) $(CMAKE_FLAGS)
	cmake --build build/arm -j $(JOBS)

# The ARM tests under qemu-arm. Left out besides the process tests (qemu-arm
# cannot start the ARM programs they run): the two serial port tests that
# read back extended termios settings, which qemu-arm does not emulate.
ARM_EXCLUDED = ^SerialPortTest\.(TimeoutRules|SettingsApplyAtOnceOnAnOpenPort)$$
test-arm: arm
	ctest --test-dir build/arm --output-on-failure -j $(JOBS) -E '$(ARM_EXCLUDED)'

# The board's Debian package: stripped fiscal-core and its systemd unit.
PACKAGE_VERSION ?= 0.1.0
package: arm
	scripts/package.sh build/arm/bin/fiscal-core $(PACKAGE_VERSION) build/arm

# The emulated board in build/board/: the package installed on Debian's
# armhf kernel and runtime, and the host side's programs
# (scripts/board.sh --root DIR runs it).
board: package
	@scripts/bootstrap.sh --board
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFISCAL_BIN_DIR=$(CURDIR)/build/bin -DFISCAL_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS) --target fiscal-board-host frctl fiscal-check
	@scripts/board_build.sh build/arm/fiscal-core_$(PACKAGE_VERSION)_armhf.deb

# The board through its host line: a first day, the clock, restarts, the
# card out and a new one, then BOARD_ROUNDS (10) power cuts at random
# moments (BOARD_SEED=N repeats a run).
test-board: board
	@scripts/test_board.sh

# The simulated register in sim-data/ in the foreground with its control
# panel on WEB; TCP=PORT also serves the host line on 127.0.0.1:PORT.
run: all
	@scripts/run.sh --web $(WEB) $(if $(TCP),--tcp $(TCP)) $(if $(VERBOSE),--verbose)

# sim-data/ becomes a new register (refused while one runs on it).
reset:
	@if [ -x build/bin/fiscal-sim ]; then build/bin/fiscal-sim --reset sim-data; \
	else echo "reset: build/bin/fiscal-sim is missing; build it with 'make'" >&2; exit 1; fi

# A day at a fresh simulated register, printed as it goes.
demo: all
	@scripts/demo.sh

# The paper page of a demo day in headless Chromium (lines, bold and double
# size checked through the DOM, a screenshot that is not blank), then the
# control panel driven by clicks: paper out refuses a receipt, paper ok prints it.
test-browser: all
	@scripts/bootstrap.sh --browser
	@scripts/test_browser.sh

# libFuzzer builds of fuzz/*_fuzz.cpp (needs clang); run e.g.
#   build/fuzz/bin/frame_fuzz -max_total_time=600 WORK fuzz/corpus/frame_fuzz
# then fold what it found into the kept corpus:
#   build/fuzz/bin/frame_fuzz -merge=1 fuzz/corpus/frame_fuzz WORK
fuzz: bootstrap
	@scripts/bootstrap.sh --fuzz
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DFISCAL_LIBFUZZER=ON -DFISCAL_BUILD_TESTS=OFF -DFISCAL_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build/fuzz -j $(JOBS) --target $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzz.cpp))

clean:
	rm -rf build
