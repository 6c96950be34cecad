# Thin wrapper: setup installs what is missing, CMake and Ninja do the rest.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all setup configure build test test-wine10 demo bench dist format clean

all: build

setup:
	@scripts/setup.sh

configure: setup
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32-posix.cmake $(CMAKE_FLAGS); \
	fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@BUILD_DIR=$(abspath $(BUILD)) scripts/prefix.sh
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The same built programs again on the second platform release, Wine 10 in a
# Debian 13 root made once under the build folder (scripts/wine10.sh).
test-wine10: build
	@BUILD_DIR=$(abspath $(BUILD)) scripts/wine10.sh test --output-on-failure -j $(JOBS) --timeout 600

demo: build
	@BUILD_DIR=$(abspath $(BUILD)) scripts/demo.sh

bench: build
	@BUILD_DIR=$(abspath $(BUILD)) scripts/bench.sh

dist: build
	@BUILD_DIR=$(abspath $(BUILD)) scripts/dist.sh

# Rewrites the tree's C++ to its .clang-format (the code_format test checks it).
format:
	@find plugin player renderer host host_modules dshowbase tools tests bench \
	  \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format-19 -i

clean:
	rm -rf $(BUILD)
