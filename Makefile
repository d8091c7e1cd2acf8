# The two commands a fresh Debian 12 machine needs are `make demo` and `make test`; each installs
# what is missing first. Everything else is a convenience over CMake.
BUILD ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test demo clean windows

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The Windows executable is built first so that ctest also runs its tests under Wine.
test: windows
	@scripts/deps.sh package
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DHALVIX_WINDOWS_AGENT=$(WIN_EXE) \
	  -DHALVIX_PACKAGE_DIR=$(PACKAGE_DIR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@QUIET=1 scripts/package.sh $(BUILD) $(WIN_EXE) $(PACKAGE_DIR)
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

# The Linux .deb and the Windows zip, into build/package/, and their test.
PACKAGE_DIR := $(abspath $(BUILD))/package
.PHONY: package package-test
package: build windows
	@scripts/deps.sh package
	@scripts/package.sh $(BUILD) $(WIN_EXE) $(PACKAGE_DIR)
package-test: package
	@tests/package/package_test.sh $(PACKAGE_DIR) $(WIN_EXE)

demo: build
	@scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
