# make run: install what is missing, build, start brenix.
# make test: install what is missing, build, run every test (SANITIZE=1 for the
# AddressSanitizer and UndefinedBehaviorSanitizer build, TSAN=1 for the threaded tests
# under ThreadSanitizer).
# make fuzz: the fuzz targets (tests/fuzz) built with clang++, libFuzzer, ASan and UBSan in
# build-fuzz/, each run for a fixed number of inputs; skipped with a message without clang++.
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo

ifeq ($(SANITIZE),1)
  BUILD_DIR ?= build-asan
  CMAKE_FLAGS += -DBRENIX_SANITIZE=address,undefined
else ifeq ($(TSAN),1)
  BUILD_DIR ?= build-tsan
  CMAKE_FLAGS += -DBRENIX_SANITIZE=thread
  BUILD_TARGET ?= threads_tests
  CTEST_ARGS ?= -L threads
else
  BUILD_DIR ?= build
endif
# ccache hits across fresh clones in other folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: run test fuzz deps build clean

run: build
	./$(BUILD_DIR)/brenix $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --no-label-summary -j $(JOBS) $(CTEST_ARGS)

fuzz:
	@if ! command -v clang++ >/dev/null 2>&1; then \
	  echo "fuzz: clang++ not found (Debian: clang, libclang-rt-dev): the fuzz run is skipped"; exit 0; fi; \
	if [ ! -f build-fuzz/CMakeCache.txt ]; then \
	  CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	    -DBRENIX_FUZZ=ON -DBRENIX_SANITIZE=address,undefined; fi; \
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets && \
	cd build-fuzz && ctest --output-on-failure --no-label-summary -L fuzz

deps:
	@sh tools/install-deps

build: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS); fi
	cmake --build $(BUILD_DIR) -j $(JOBS) $(if $(BUILD_TARGET),--target $(BUILD_TARGET))

clean:
	rm -rf build build-asan build-tsan build-fuzz
