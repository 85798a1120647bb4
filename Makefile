# SPDX-License-Identifier: MIT
# Set-up and build entry points. Every target installs what is missing first.
#   make test                      the suite (build/)
#   make test SANITIZE=address     the suite under AddressSanitizer+UBSan (build-asan/)
#   make test SANITIZE=thread      the suite under ThreadSanitizer (build-tsan/)
#   make windows                   the 64-bit Windows build with MinGW-w64 (build-windows/)
#   make test-windows              that build's suite under Wine
JOBS       ?= $(shell nproc)
SANITIZE   ?=
CMAKE_ARGS ?=
SUPP        = $(CURDIR)/tests/sanitizers

ifeq ($(SANITIZE),address)
BUILD      ?= build-asan
BUILD_TYPE ?= Debug
TEST_ENV    = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
              LSAN_OPTIONS=suppressions=$(SUPP)/lsan.supp:print_suppressions=0 \
              UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else ifeq ($(SANITIZE),thread)
BUILD      ?= build-tsan
BUILD_TYPE ?= Debug
TEST_ENV    = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(SUPP)/tsan.supp"
else ifeq ($(SANITIZE),)
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
TEST_ENV    =
else
$(error SANITIZE must be empty, address or thread)
endif

CONFIGURE = cmake -S . -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTONVALE_SANITIZE=$(SANITIZE)

.PHONY: deps build run test check soak fuzz bench package docs clean windows test-windows

deps:
	@scripts/install-deps

build: deps
	$(CONFIGURE) -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The program only: the test programs are built by make test.
run: deps
	$(CONFIGURE) -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target tonvale
	./$(BUILD)/app/tonvale

test: build
	rm -f $(BUILD)/reliability-summary.txt
	cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900 -LE server
	@# The sound-server tests one at a time; only those whose promise depends on the server
	@# keeping real time on a busy machine get a retry, and each retry is printed.
	$(TEST_ENV) scripts/server-tests $(BUILD)
	@scripts/reliability-summary $(BUILD)

# The Windows build: googletest cross-built from Debian's source once, and libsndfile with its
# codecs (scripts/windows-codecs), then the library (static and DLL), tonvale-cli.exe, the example
# and the test programs. A Wine prefix of the build's own
# is made first: the test programs are listed by running them.
WIN_BUILD ?= build-windows
WIN_TOOLCHAIN = $(CURDIR)/cmake/mingw-w64.cmake
WIN_GTEST = $(CURDIR)/$(WIN_BUILD)/googletest
windows:
	TONVALE_WINDOWS=1 scripts/install-deps
	scripts/wine-prefix $(WIN_BUILD)/wine-prefix
	@test -f $(WIN_GTEST)/install/lib/cmake/GTest/GTestConfig.cmake || { \
	  cmake -S /usr/src/googletest -G Ninja -Wno-dev -B $(WIN_GTEST)/build -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(WIN_TOOLCHAIN) -DCMAKE_INSTALL_PREFIX=$(WIN_GTEST)/install && \
	  cmake --build $(WIN_GTEST)/build -j $(JOBS) && cmake --install $(WIN_GTEST)/build >/dev/null; }
	scripts/windows-codecs $(WIN_BUILD)/codecs $(WIN_TOOLCHAIN) $(JOBS) || \
	  echo "make windows: no libsndfile for Windows (see above): tonvale-cli.exe writes and reads WAV only"
	cmake -S . -G Ninja -Wno-dev -B $(WIN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(WIN_TOOLCHAIN) -DGTest_DIR=$(WIN_GTEST)/install/lib/cmake/GTest \
	  -DTONVALE_WINDOWS_CODECS=$(CURDIR)/$(WIN_BUILD)/codecs/install $(CMAKE_ARGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The prefix's server runs through the whole run: programs starting while others end would
# otherwise meet a server that is just going away ("a wine server seems to be running, but I
# cannot connect to it"). Wine's own services start with it here, on no output of a test's:
# a test's output would stay open as long as they run.
WIN_SERVER = WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wine-prefix /usr/lib/wine/wineserver
WIN_START = WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wine-prefix HOME=$(CURDIR)/$(WIN_BUILD)/wine-prefix/home \
  WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit
test-windows: windows
	$(WIN_SERVER) -p </dev/null >/dev/null 2>&1 || true
	$(WIN_START) </dev/null >/dev/null 2>&1
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900; status=$$?; \
	  $(WIN_SERVER) -k >/dev/null 2>&1; exit $$status

# The suite under both sanitizers, then the fuzz targets for a bounded time.
check:
	$(MAKE) test SANITIZE=address
	$(MAKE) test SANITIZE=thread
	$(MAKE) fuzz
	@scripts/reliability-summary build-asan build-tsan

# The long runs: the reliability tests at full length under ThreadSanitizer and in the normal
# build (the hour of recording there; ten minutes of it under ThreadSanitizer, which is several
# times slower and larger), then the fuzz targets for ten minutes each.
soak:
	$(MAKE) build SANITIZE=thread
	$(MAKE) build
	rm -f build-tsan/reliability-summary.txt build/reliability-summary.txt
	cd build-tsan && TONVALE_SOAK=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(SUPP)/tsan.supp" \
	  ctest --output-on-failure -R 'Stress|NoLoss|FaultSweep|RandomUse' --timeout 7200
	cd build && TONVALE_SOAK=1 ctest --output-on-failure -R 'Stress|NoLoss|FaultSweep|RandomUse' --timeout 7200
	FUZZ_SECONDS=600 scripts/fuzz
	@scripts/reliability-summary build-tsan build

# The API reference from the public headers, into build/docs/html/. A warning fails it: every
# public name is documented.
VERSION = $(shell sed -n '/^project/s/.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
docs: deps
	rm -rf build/docs
	mkdir -p build/docs
	(cat doc/Doxyfile; echo "PROJECT_NUMBER = $(VERSION)") | doxygen -
	@echo "The API reference: build/docs/html/index.html"

# The Debian packages, into $(BUILD)/packages/.
package: build
	cd $(BUILD) && cpack -B packages

fuzz: deps
	scripts/fuzz

bench: deps
	cmake -S . -G Ninja -Wno-dev -B build-bench -DCMAKE_BUILD_TYPE=Release -DTONVALE_BUILD_TESTS=OFF \
	  -DTONVALE_BUILD_BENCH=ON $(CMAKE_ARGS)
	cmake --build build-bench -j $(JOBS)
	scripts/bench build-bench

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench build-windows
