# make        build the plug-in, the stand-in, the host program and the tests (build/)
# make demo   convert a bundled sample with the plug-in
# make test   every test: the normal build, a sanitizer build and a 32-bit build

JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
# Warnings are errors in CI.
ifeq ($(CI),true)
WERROR := ON
else
WERROR ?= OFF
endif

CMAKE_COMMON := -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARGA_WERROR=$(WERROR)

.PHONY: all setup build build-asan build-32 demo test test-normal test-asan test-32 clean

all: build

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B build $(CMAKE_COMMON) >/dev/null
	cmake --build build -j$(JOBS)

build-asan: setup
	cmake -S . -B build-asan $(CMAKE_COMMON) -DTARGA_SANITIZE=ON >/dev/null
	cmake --build build-asan -j$(JOBS)

build-32: setup
	cmake -S . -B build-32 $(CMAKE_COMMON) -DTARGA_M32=ON >/dev/null
	cmake --build build-32 -j$(JOBS)

demo: build
	./build/targa-host selectors

test-normal: build
	cd build && ctest --output-on-failure -j$(JOBS)

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j$(JOBS)

test-32: build-32
	cd build-32 && ctest --output-on-failure -j$(JOBS)

test: test-normal test-asan test-32

clean:
	rm -rf build build-asan build-32
