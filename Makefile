# Quillon: `make` builds the programs and the library, `make demo` posts into a demo base of
# every format, `make test` builds and runs every test (also once under AddressSanitizer and
# UBSan), `make deb` makes the Debian package. Each installs what it needs and is missing.
BUILD ?= build
ASAN_BUILD ?= build-asan
DEB_BUILD ?= build-deb
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# What a user's build makes: the three programs and the library (static and shared).
PROGRAMS = quillon quillon-base quillon-dump libquillon libquillon_shared
# The tests build with every warning an error; the plain build also compiles the benchmarks,
# so that they cannot rot.
TEST_OPTIONS = -DQUILLON_BUILD_TESTS=ON -DQUILLON_BUILD_FUZZ=ON -DQUILLON_WERROR=ON
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_INSTALL_PREFIX=$(PREFIX)

.PHONY: all build build-tests demo test test-fast bench fuzz deb install deps clean

all: build

deps:
	@sh tools/install-deps.sh build

# Builds what $(BUILD) is configured for: a fresh one gets the programs and the library only;
# one that `make test` (or build-tests) configured also gets the tests.
build: deps
	$(CONFIGURE) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The programs only, whatever else $(BUILD) is configured for.
demo: deps
	$(CONFIGURE) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	sh tools/demo.sh $(BUILD)

# The plain build with the tests, the fuzz targets and the benchmarks, for `ctest -R` rounds.
build-tests: deps
	$(CONFIGURE) $(TEST_OPTIONS) -DQUILLON_BUILD_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The full run needs the peer programs: a peer test that cannot find its peer fails here
# (QUILLON_SKIP_PEERS=1 runs without them, outside CI, and the peer tests skip).
REQUIRE_PEERS = $(if $(filter 1,$(QUILLON_SKIP_PEERS)),0,1)

test: build-tests
	@sh tools/install-deps.sh peers
	cd $(BUILD) && QUILLON_REQUIRE_PEERS=$(REQUIRE_PEERS) ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON $(TEST_OPTIONS) \
		-DQUILLON_BUILD_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && QUILLON_REQUIRE_PEERS=$(REQUIRE_PEERS) ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The plain build's tests only, for quick rounds while developing.
test-fast: build-tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Builds the benchmarks and runs bench_db_bench --quick (every case once, small sizes: a few
# seconds); BENCH_ARGS= runs the whole measurement instead (docs/performance.md).
BENCH_ARGS ?= --quick
bench: deps
	$(CONFIGURE) -DQUILLON_BUILD_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target quillon bench_programs
	$(BUILD)/bench/bench_db_bench $(BENCH_ARGS)

# libFuzzer runs of every fuzz target (clang), FUZZ_SECONDS each (default 60).
fuzz:
	@sh tools/install-deps.sh fuzz
	JOBS=$(JOBS) sh tests/fuzz/run_libfuzzer.sh $(FUZZ_SECONDS)

# The Debian package quillon_<version>-1_<arch>.deb in $(DEB_BUILD), built for /usr at -O2
# as the tests are, without debugging information (the programs and libquillon.so are
# stripped, and libquillon.a stays small), with the hardening Debian's own packages get
# (fortified string functions, stack protector, read-only relocations bound at start);
# DEB_MAINTAINER="Name <address>" fills its Maintainer field (by default DEBFULLNAME and
# DEBEMAIL, as Debian's tools take them, where DEBEMAIL is set). lintian, where installed,
# then reports on the package (docs/packaging.md). CPack's two warnings about the missing
# postinst and postrm are the way the package goes without them, and are left out here.
DEB_MAINTAINER ?= $(if $(DEBEMAIL),$(if $(findstring <,$(DEBEMAIL)),$(DEBEMAIL),$(or $(DEBFULLNAME),$(USER)) <$(DEBEMAIL)>))
DEB_CXXFLAGS = -O2 -DNDEBUG -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection
DEB_LDFLAGS = -Wl,-z,relro -Wl,-z,now
deb:
	@sh tools/install-deps.sh deb
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$(DEB_CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS_RELEASE="$(DEB_LDFLAGS)" \
		-DCMAKE_SHARED_LINKER_FLAGS_RELEASE="$(DEB_LDFLAGS)" -DCMAKE_INSTALL_PREFIX=/usr \
		$(if $(DEB_MAINTAINER),"-DQUILLON_DEB_MAINTAINER=$(DEB_MAINTAINER)") >/dev/null
	cmake --build $(DEB_BUILD) -j $(JOBS) --target $(PROGRAMS)
	cd $(DEB_BUILD) && { cpack -G DEB >cpack.log 2>&1; status=$$?; \
		sed '/^CPack Warning: Adding file to tar:$$/{N;N;/no-maintainer-scripts/d;}' cpack.log; \
		exit $$status; }
	@if command -v lintian >/dev/null; then echo "lintian:"; \
		lintian $(DEB_BUILD)/quillon_*.deb || true; fi

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD) demo
