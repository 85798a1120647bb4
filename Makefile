# Set-up and build entry points. Every target installs what is missing first.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
CONFIGURE   = cmake -S . -G Ninja -Wno-dev

.PHONY: deps build run test check check-asan check-tsan fuzz bench clean

deps:
	@scripts/install-deps

build: deps
	$(CONFIGURE) -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/app/tonvale

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The suite under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer, then the
# fuzz targets for a bounded time.
check: check-asan check-tsan fuzz

check-asan: deps
	$(CONFIGURE) -B build-asan -DTONVALE_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

check-tsan: deps
	$(CONFIGURE) -B build-tsan -DTONVALE_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/sanitizers/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

fuzz: deps
	scripts/fuzz

bench: deps
	$(CONFIGURE) -B build-bench -DCMAKE_BUILD_TYPE=Release -DTONVALE_BUILD_TESTS=OFF -DTONVALE_BUILD_BENCH=ON $(CMAKE_ARGS)
	cmake --build build-bench -j $(JOBS)
	scripts/bench build-bench

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
