# Thin wrapper around CMake. `make` builds the release programs into
# build/bin/, `make test` builds the sanitizer tree and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all bootstrap test soak run demo test-browser fuzz clean

all: bootstrap
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFISCAL_BIN_DIR=$(CURDIR)/build/bin -DFISCAL_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)

bootstrap:
	@scripts/bootstrap.sh

# Debug tree with AddressSanitizer and UndefinedBehaviorSanitizer for every
# test, and a small ThreadSanitizer tree for the parts both threads share.
test: bootstrap
	cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DFISCAL_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build/debug -j $(JOBS)
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DFISCAL_SANITIZE=thread -DFISCAL_TSAN_ONLY=ON $(CMAKE_FLAGS)
	cmake --build build/tsan -j $(JOBS)
	ctest --test-dir build/debug --output-on-failure -j $(JOBS)
	ctest --test-dir build/tsan --output-on-failure -j $(JOBS)

# SOAK_RECEIPTS receipts through the host line of the release fiscal-sim,
# a restart every 1,000, then fiscal-check; prints time and memory figures.
# SOAK_KEEP=DIR keeps a copy of the device.
SOAK_RECEIPTS ?= 10000
soak: all
	build/release/fiscal-soak --receipts $(SOAK_RECEIPTS) $(if $(SOAK_KEEP),--keep $(SOAK_KEEP))

# The simulated register in sim-data/ in the foreground; TCP=PORT also
# serves the host line on 127.0.0.1:PORT.
run: all
	@scripts/run.sh $(if $(TCP),--tcp $(TCP))

# A day at a fresh simulated register, printed as it goes.
demo: all
	@scripts/demo.sh

# The paper page of a demo day in headless Chromium: lines, bold and double
# size checked through the DOM, and a screenshot that is not blank.
test-browser: all
	@scripts/bootstrap.sh --browser
	@scripts/test_browser.sh

# libFuzzer builds of fuzz/*_fuzz.cpp (needs clang); run e.g.
#   build/fuzz/bin/frame_fuzz -max_total_time=60
fuzz: bootstrap
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DFISCAL_LIBFUZZER=ON -DFISCAL_BUILD_TESTS=OFF -DFISCAL_SANITIZE=address $(CMAKE_FLAGS)
	cmake --build build/fuzz -j $(JOBS) --target $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzz.cpp))

clean:
	rm -rf build
