# The two commands a fresh Debian 12 machine needs are `make demo` and `make test`; each installs
# what is missing first. Everything else is a convenience over CMake.
BUILD ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
# The small static libcurl every Linux build links, made once from Debian's curl source.
LINUX_CURL := $(abspath $(BUILD))/curl
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVIX_CURL_PREFIX=$(LINUX_CURL)/prefix
# Debian's hardening flags (fortify, stack protector, full RELRO and BIND_NOW; PIE is the
# compiler's default), as dpkg-buildflags gives them, for the release build the .deb ships and
# the main build the tests run. Read in the recipe, after deps.sh has installed dpkg-dev. The
# sanitized and fuzz builds go without.
HARDEN := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
HARDENING_FLAGS = "-DCMAKE_CXX_FLAGS=$$($(HARDEN) CPPFLAGS) $$($(HARDEN) CXXFLAGS)" \
                  "-DCMAKE_EXE_LINKER_FLAGS=$$($(HARDEN) LDFLAGS)"
# The main build and the sanitized one keep assert() live (they run the tests); what ships is
# built apart, with NDEBUG: the Linux agent of the .deb in RELEASE_BUILD, the Windows product.
RELEASE_BUILD ?= $(BUILD)/release
# The sanitized build and the fuzz build live beside the main one; `make test` runs both first,
# so the main build's ctest summary stays the last thing it prints.
ASAN_BUILD ?= $(BUILD)/asan
FUZZ_BUILD ?= $(BUILD)/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 10
# Left out of the sanitized run: waits on the 30 s request limit and the two-minute run through
# Snipe-IT's throttle (the same code paths run quickly elsewhere), the soak (the sanitizer keeps
# freed memory, so resident size grows) and valgrind, which cannot run a sanitized binary.
ASAN_SKIP = _Stall|_Trickle|Soak|SnipeitPacesItselfByTheThrottle
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps build check test demo clean windows test-asan fuzz-build fuzz test-fuzz soak \
        bench format format-check repo

all: build

deps:
	@scripts/deps.sh

.PHONY: curl
curl: deps
	@scripts/build-curl.sh linux $(LINUX_CURL)

build: curl
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(HARDENING_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The fast loop while editing: the in-process suite alone (the tests under src/ and lab/, and the
# source checks: ctest's label `check`), a few seconds once built. Neither the black-box tests of
# the agent binary nor the Windows, sanitized, fuzz or package builds; `make test` runs those.
check: curl
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(HARDENING_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target unit_tests
	@cd $(BUILD) && ctest -L check --output-on-failure -j $(JOBS)

# Every C++ file laid out as .clang-format says: `make format` rewrites them in place;
# `make test` runs the check first, so a file that is not formatted fails it before any build.
format: deps
	@scripts/format.sh

format-check: deps
	@scripts/format.sh --check

# The Windows executable is built first so that ctest also runs its tests under Wine.
test: format-check windows test-asan test-fuzz release
	@scripts/deps.sh package
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(HARDENING_FLAGS) -DHALVIX_WINDOWS_AGENT=$(WIN_EXE) \
	  -DHALVIX_PACKAGE_DIR=$(PACKAGE_DIR) -DHALVIX_RELEASE_BUILD=$(abspath $(RELEASE_BUILD)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@QUIET=1 scripts/package.sh $(RELEASE_BUILD) $(WIN_EXE) $(PACKAGE_DIR)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Windows product, cross-built with mingw-w64 against a static Schannel libcurl made once
# from Debian's curl source package.
WIN_BUILD := $(abspath $(BUILD))/windows
WIN_EXE := $(WIN_BUILD)/halvix-agent.exe
windows: deps
	@scripts/deps.sh windows
	@scripts/build-curl.sh windows $(WIN_BUILD)/curl
	@cmake -S . -B $(WIN_BUILD)/cmake -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DHALVIX_TESTS=OFF -DHALVIX_LAB=OFF \
	  -DHALVIX_WIN_CURL_PREFIX=$(WIN_BUILD)/curl/prefix \
	  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$(WIN_BUILD) >/dev/null
	@cmake --build $(WIN_BUILD)/cmake -j $(JOBS)

# The bench's Windows executables (never packaged), beside the product; run under Wine by
# `make bench`.
.PHONY: windows-bench
windows-bench: windows
	@cmake --build $(WIN_BUILD)/cmake -j $(JOBS) --target halvix-bench halvix-reader-bench \
	  halvix-roots-bench

# The Linux agent as the .deb ships it: no tests, no lab, assertions compiled out.
.PHONY: release
release: curl
	@cmake -S . -B $(RELEASE_BUILD) $(CMAKE_FLAGS) $(HARDENING_FLAGS) -DHALVIX_TESTS=OFF \
	  -DHALVIX_LAB=OFF >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)

# The Linux .deb, the Windows zip and the Windows installer, into build/package/, and their
# tests (the installer's under Wine's msiexec).
PACKAGE_DIR := $(abspath $(BUILD))/package
.PHONY: package package-test
package: release windows
	@scripts/deps.sh package
	@scripts/package.sh $(RELEASE_BUILD) $(WIN_EXE) $(PACKAGE_DIR)
# The signed APT repository of the .deb, into build/repo/ (scripts/repo.sh): HALVIX_REPO_KEY
# names the OpenPGP secret key file that signs it, HALVIX_REPO_PASSPHRASE_FILE the file of its
# passphrase when it has one; REPO_DEBS adds the .deb files of earlier releases to the pool.
REPO_DIR := $(abspath $(BUILD))/repo
repo: package
	@scripts/repo.sh $(REPO_DIR) $(REPO_DEBS) \
	  $(PACKAGE_DIR)/halvix-agent_$$(cat $(RELEASE_BUILD)/version)_$$(dpkg --print-architecture).deb
# The main build brings the lab the test runs the packaged agent against. The reproducibility
# test builds the sources a second time, in a folder of its own, and signs with a throw-away key.
package-test: package build
	@tests/package/package_test.sh $(PACKAGE_DIR) $(WIN_EXE) $(BUILD)
	@tests/windows/msi_test.sh $(PACKAGE_DIR)/halvix-agent-$$(cat $(RELEASE_BUILD)/version)-x64.msi \
	  $(WIN_EXE)
	@JOBS=$(JOBS) tests/package/reproducible_test.sh $(PACKAGE_DIR) $(RELEASE_BUILD) $(WIN_EXE)

# The whole suite again with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer.
test-asan: curl
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DHALVIX_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -E '$(ASAN_SKIP)'

fuzz-build: curl
	@cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-14 -DHALVIX_FUZZ=ON \
	    -DHALVIX_TESTS=OFF -DHALVIX_LAB=OFF -DHALVIX_ASSERTIONS=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (`make fuzz`), or briefly as part of `make test`.
fuzz: fuzz-build
	@$(SANITIZER_ENV) scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

test-fuzz: fuzz-build
	@$(SANITIZER_ENV) scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS) $(JOBS)

# Agent against a curl floor and a Python reference on the lab; writes bench/RESULTS.md.
bench: build windows-bench
	@scripts/deps.sh bench
	@JOBS=$(JOBS) bench/run.sh $(BUILD) $(WIN_BUILD)

demo: build
	@scripts/demo.sh $(BUILD)

# The long soak against the lab with its figures (SOAK_SECONDS, default 600), then a longer
# leak-checked run under valgrind (SOAK_VALGRIND_SECONDS, default 60). `make test` runs short
# versions of both.
soak: build
	@tests/soak/soak.sh $(BUILD)
	@SOAK_MODE=valgrind SOAK_SECONDS=$${SOAK_VALGRIND_SECONDS:-60} tests/soak/soak.sh $(BUILD)

clean:
	rm -rf $(BUILD)
