# make run: install what is missing, build, start brenix.
# make test: install what is missing, build, run every test (SANITIZE=1 for the
# AddressSanitizer and UndefinedBehaviorSanitizer build, TSAN=1 for the threaded tests
# under ThreadSanitizer).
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

.PHONY: run test deps build clean

run: build
	./$(BUILD_DIR)/brenix $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --no-label-summary -j $(JOBS) $(CTEST_ARGS)

deps:
	@sh tools/install-deps

build: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS); fi
	cmake --build $(BUILD_DIR) -j $(JOBS) $(if $(BUILD_TARGET),--target $(BUILD_TARGET))

clean:
	rm -rf build build-asan build-tsan
