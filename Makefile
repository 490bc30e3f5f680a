# make run: install what is missing, build, start brenix.
# make test: install what is missing, build, run every test (SANITIZE=1 for the
# AddressSanitizer and UndefinedBehaviorSanitizer build, TSAN=1 for the threaded tests
# under ThreadSanitizer).
# make fuzz: the fuzz targets (tests/fuzz), each run for a fixed number of inputs or 150 s,
# whichever ends first; they live in the SANITIZE=1 build, which clang++ compiles with
# libFuzzer's coverage (skipped with a message without clang++).
JOBS ?= $(shell nproc)
# Tests wait on timers, X servers and sound servers much of their time: two more at once
# than there are cores keep the cores busy.
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
BUILD_TYPE ?= RelWithDebInfo

ifeq ($(SANITIZE),1)
  BUILD_DIR ?= build-asan
  CMAKE_FLAGS += -DBRENIX_SANITIZE=address,undefined
  # clang++ (when installed) compiles the instrumented test programs in less than half g++'s
  # time, and this build carries the fuzz targets too. Looked up when the build is configured,
  # after deps has installed it.
  WITH_CLANG := 1
  CLANG_FLAGS := -DBRENIX_FUZZ=ON
else ifeq ($(TSAN),1)
  BUILD_DIR ?= build-tsan
  CMAKE_FLAGS += -DBRENIX_SANITIZE=thread
  WITH_CLANG := 1
  BUILD_TARGET ?= threads_tests
  CTEST_ARGS ?= -L threads
else
  BUILD_DIR ?= build
endif
# ccache hits across fresh clones in other folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# and for the files that take the precompiled headers.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

# DEPS= skips the package check of every target (CI checks once, then builds two folders at
# once: two package managers at the same time would fight over their lock).
DEPS ?= deps

.PHONY: run test fuzz deps build clean

run: build
	./$(BUILD_DIR)/brenix $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --no-label-summary -j $(CTEST_JOBS) $(CTEST_ARGS)

fuzz: $(DEPS)
	@if ! command -v clang++ >/dev/null 2>&1; then \
	  echo "fuzz: clang++ not found (Debian: clang, libclang-rt-dev): the fuzz run is skipped"; \
	else $(MAKE) test SANITIZE=1 BUILD_TARGET=fuzz_targets CTEST_ARGS="-L fuzz"; fi

deps:
	@sh tools/install-deps

build: $(DEPS)
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  extra=""; \
	  if [ "$(WITH_CLANG)" = 1 ] && command -v clang++ >/dev/null 2>&1; then \
	    export CXX=clang++; extra="$(CLANG_FLAGS)"; fi; \
	  cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) $$extra; fi
	cmake --build $(BUILD_DIR) -j $(JOBS) $(if $(BUILD_TARGET),--target $(BUILD_TARGET))

clean:
	rm -rf build build-asan build-tsan
