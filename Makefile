# The two commands a fresh Debian 12 machine needs are `make demo` and `make test`; each installs
# what is missing first. Everything else is a convenience over CMake.
BUILD ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test demo clean windows bench

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The Windows executable is built first so that ctest also runs its tests under Wine.
test: windows
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DHALVIX_WINDOWS_AGENT=$(WIN_EXE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Windows product, cross-built with mingw-w64 against a static Schannel libcurl made once
# from Debian's curl source package.
WIN_BUILD := $(abspath $(BUILD))/windows
WIN_EXE := $(WIN_BUILD)/halvix-agent.exe
windows: deps
	@scripts/deps.sh windows
	@scripts/build-windows-curl.sh $(WIN_BUILD)/curl
	@cmake -S . -B $(WIN_BUILD)/cmake -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DHALVIX_TESTS=OFF -DHALVIX_LAB=OFF \
	  -DHALVIX_WIN_CURL_PREFIX=$(WIN_BUILD)/curl/prefix \
	  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$(WIN_BUILD) >/dev/null
	@cmake --build $(WIN_BUILD)/cmake -j $(JOBS)

# Agent against a curl floor and a Python reference on the lab; writes bench/RESULTS.md.
bench: build
	@scripts/deps.sh bench
	@bench/run.sh $(BUILD)

demo: build
	@scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
