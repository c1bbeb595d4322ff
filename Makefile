# Quillon: `make` builds, `make demo` posts into a demo base of every format, `make test`
# builds and runs every test (also once under AddressSanitizer and UBSan).
BUILD ?= build
ASAN_BUILD ?= build-asan
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test test-fast fuzz install deps clean

all: build

deps:
	@sh tools/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	sh tools/demo.sh $(BUILD)

# The full run needs the peer programs: a peer test that cannot find its peer fails here
# (QUILLON_SKIP_PEERS=1 runs without them, outside CI, and the peer tests skip).
REQUIRE_PEERS = $(if $(filter 1,$(QUILLON_SKIP_PEERS)),0,1)

test: build
	@sh tools/install-deps.sh peers
	cd $(BUILD) && QUILLON_REQUIRE_PEERS=$(REQUIRE_PEERS) ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BUILD_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && QUILLON_REQUIRE_PEERS=$(REQUIRE_PEERS) ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The plain build's tests only, for quick rounds while developing.
test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# libFuzzer runs of every fuzz target (clang), FUZZ_SECONDS each (default 60).
fuzz:
	sh tests/fuzz/run_libfuzzer.sh $(FUZZ_SECONDS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) demo
