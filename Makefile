# make        build the plug-in, the stand-in, the host program and the tests (build/)
# make demo   convert the bundled sample (samples/logo.tga) to PNG with the plug-in
# make test   every test: the normal build, a sanitizer build, a 32-bit build, a clang build, the normal build on
#             Debian 13 (in a Debian 13 root on a Debian 12 machine; DEBIAN13=skip leaves it out) and a 60-second
#             run of each fuzzer
# make bench  the benchmarks against stb_image (build-bench/, a Release build; BENCH_ARGS for Google Benchmark),
#             then whole programs beside their peers (bench/peers.py: ImageMagick, Pillow, stb; on every
#             processor, then on 2; BENCH_RUNS runs of each)
# make bench-debian13  the same in the Debian 13 root, beside Debian 13's ImageMagick 7.1 (build-bench-debian13/)
# make bench-gimp  opening 8000 x 8000 files in GIMP through the plug-in and GIMP's own loader (build-bench/)
# make fuzz   run each fuzzer for FUZZ_SECONDS (default 60) on its seed corpus, with a fixed seed
# make install    build what is installed (build-install/, no tests), then install targa-host, its plug-in
#                 folder, manual page and bash completion, the GIMP plug-in and the gdk-pixbuf module under
#                 PREFIX (default /usr/local), inside DESTDIR when it is given
# make uninstall  remove what make install put there (the same PREFIX and DESTDIR)
# make deb        the Debian packages of this release, built with Debian's own tools (build-deb/RELEASE/)
# make deb-test   the packages of Debian 12 and 13, lintian on each, and the install-run-remove-purge cycle
#                 in a fresh root of each release (scripts/deb-test.sh; DEB=skip leaves it out of make test)
# make gimp-install    build (build-gimp/, the plug-in alone), then install the plug-in that fits the
#                      GIMP found (GIMP 3 or 2.10) into its profile ($GIMP3_DIRECTORY or $GIMP2_DIRECTORY,
#                      else GIMP's own), stripped
# make gimp-uninstall  remove what gimp-install put there
# make glycin-install    build (build-glycin/, the loader alone), then install the glycin loader for the
#                        current user, so that Loupe reads TGA files through the plug-in (Debian 13:
#                        host/glycin/install.sh says where it goes)
# make glycin-uninstall  remove what glycin-install put there

SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
# Warnings are errors in CI.
ifeq ($(CI),true)
WERROR := ON
else
WERROR ?= OFF
endif

CMAKE_COMMON := -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARGA_WERROR=$(WERROR)

# The release's clang: 14 on Debian 12, 19 on Debian 13.
RELEASE := $(shell . /etc/os-release 2>/dev/null && echo $$VERSION_ID)
CLANG_VERSION ?= $(if $(filter 13,$(RELEASE)),19,14)
CLANG_ENV := CC=clang-$(CLANG_VERSION) CXX=clang++-$(CLANG_VERSION)
DEBIAN13 ?= run
DEB ?= run
PREFIX ?= /usr/local
# Both as absolute paths: cmake --install and the uninstall script run from
# the build folder's point of view. What is installed is built in a folder
# of its own, without the tests.
INSTALL_ENV := DESTDIR=$(if $(DESTDIR),$(abspath $(DESTDIR)))
INSTALL_CONFIGURE := cmake -S . -B build-install $(CMAKE_COMMON) -DTARGA_TESTS=OFF \
	-DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX)) >/dev/null

.PHONY: install uninstall deb deb-test gimp-install gimp-uninstall glycin-install glycin-uninstall bench bench-debian13 bench-gimp all setup build build-asan build-32 build-clang build-fuzz demo test test-normal test-asan test-32 test-clang test-debian13 fuzz clean

FUZZERS := rle open save
FUZZ_SECONDS ?= 60
BENCH_BUILD ?= build-bench
FUZZ_SEED ?= 1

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

# clang sees what GCC does not (-Wcast-align on the plug-in's records among them), so its
# warnings are errors in every run, not only in CI.
build-clang: setup
	$(CLANG_ENV) cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARGA_WERROR=ON >/dev/null
	cmake --build build-clang -j$(JOBS)

build-fuzz: setup
	$(CLANG_ENV) cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARGA_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j$(JOBS) --target fuzzers

# New inputs a run finds go to build-fuzz/found/NAME; the committed seeds stay as they are.
fuzz: build-fuzz
	@for f in $(FUZZERS); do \
	  mkdir -p build-fuzz/found/$$f; \
	  echo "fuzz_$$f: $(FUZZ_SECONDS) s, seed $(FUZZ_SEED)"; \
	  dict=; test -f fuzz/$$f.dict && dict=-dict=fuzz/$$f.dict; \
	  ./build-fuzz/fuzz_$$f -seed=$(FUZZ_SEED) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $$dict \
	    -artifact_prefix=build-fuzz/found/$$f- build-fuzz/found/$$f fuzz/corpus/$$f 2>&1 | \
	    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss|==[0-9]+==|SUMMARY|fuzz finding)' ; \
	  test $${PIPESTATUS[0]} -eq 0 || exit 1; \
	done


# The bundled sample (samples/logo.tga, see samples/README.md) through the
# plug-in to PNG.
demo: build
	@mkdir -p build/demo
	./build/targa-host convert samples/logo.tga build/demo/logo.png
	@echo "demo: wrote $(CURDIR)/build/demo/logo.png"

test-normal: build
	cd build && ctest --output-on-failure -j$(JOBS)

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j$(JOBS)

test-32: build-32
	cd build-32 && ctest --output-on-failure -j$(JOBS)

test-clang: build-clang
	cd build-clang && ctest --output-on-failure -j$(JOBS)

# The normal build and its tests on Debian 13 (GIMP 3), in a root kept in
# ~/.cache/targa-plugin/debian13 (scripts/debian13.sh says more); on a
# Debian 13 machine the normal build already is that build.
test-debian13: setup
ifeq ($(DEBIAN13),skip)
	@echo "test-debian13: skipped (DEBIAN13=skip)"
else
	JOBS=$(JOBS) CI=$(CI) scripts/debian13.sh test
endif

# The package leg: on Debian 12 both releases' packages (Debian 13's in the
# root of test-debian13, and left out with it), on Debian 13 its own.
DEB_RELEASES := $(if $(filter 13,$(RELEASE)),13,12 $(if $(filter skip,$(DEBIAN13)),,13))
deb-test: setup
ifeq ($(DEB),skip)
	@echo "deb-test: skipped (DEB=skip)"
else
	JOBS=$(JOBS) scripts/deb-test.sh $(DEB_RELEASES)
endif

test: test-normal test-asan test-32 test-clang test-debian13 fuzz deb-test

bench: setup
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARGA_BENCH=ON -DTARGA_WERROR=$(WERROR) >/dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target bench_codecs stb_convert make_tga targa targa-host
	./$(BENCH_BUILD)/bench_codecs $(BENCH_ARGS)
	/usr/bin/python3 bench/peers.py $(BENCH_BUILD) --runs $(or $(BENCH_RUNS),3)
	/usr/bin/python3 bench/peers.py $(BENCH_BUILD) --runs $(or $(BENCH_RUNS),3) --cores 2

# The same in the Debian 13 root, beside Debian 13's ImageMagick (7.1) and
# Pillow (build-bench-debian13/).
bench-debian13: setup
	JOBS=$(JOBS) BENCH_RUNS=$(or $(BENCH_RUNS),3) scripts/debian13.sh bench

# The GIMP plug-in that fits the GIMP found against GIMP's own TGA loader,
# in one run of GIMP (bench/gimp_open.sh; BENCH_RUNS loads of each file each).
bench-gimp: setup
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARGA_BENCH=ON -DTARGA_WERROR=$(WERROR) >/dev/null
	cmake --build build-bench -j$(JOBS) --target make_tga gimp-plugins
	bench/gimp_open.sh build-bench $(BENCH_RUNS)

# The program finds its plug-in folder relative to itself, so an install
# under DESTDIR runs where it is as well as where it is going. preinstall
# links the installed copies for their installed library search path.
install:
	@scripts/setup.sh build
	$(INSTALL_CONFIGURE)
	cmake --build build-install -j$(JOBS) --target all preinstall
	$(INSTALL_ENV) cmake --install build-install

uninstall:
	@scripts/setup.sh build
	$(INSTALL_CONFIGURE)
	$(INSTALL_ENV) cmake -P build-install/uninstall.cmake

# The packages (debian/), built by dpkg-buildpackage from a copy of the
# checkout in build-deb/RELEASE/, where they land (scripts/deb-build.sh).
deb:
	@scripts/setup.sh build deb
	JOBS=$(JOBS) scripts/deb-build.sh

# The GIMP plug-in that fits the GIMP found (host/gimp/install.sh says which,
# and where it goes): only the build packages, only what is installed
# (build-gimp/, a Release build without the tests), stripped.
gimp-install:
	@scripts/setup.sh build
	cmake -S . -B build-gimp -DCMAKE_BUILD_TYPE=Release -DTARGA_TESTS=OFF -DTARGA_WERROR=$(WERROR) >/dev/null
	cmake --build build-gimp -j$(JOBS) --target gimp-plugins
	host/gimp/install.sh install build-gimp

gimp-uninstall:
	host/gimp/install.sh uninstall

# The glycin loader for the current user (host/glycin/install.sh): only the
# build packages, only the loader (build-glycin/, a Release build without
# the tests). It is built where Debian 13's glycin pieces are.
glycin-install:
	@scripts/setup.sh build
	cmake -S . -B build-glycin -DCMAKE_BUILD_TYPE=Release -DTARGA_TESTS=OFF -DTARGA_WERROR=$(WERROR) >/dev/null
	@cmake --build build-glycin --target help | grep -qw glycin-loader || { \
	  echo "glycin-install: no glycin loader in this build: it needs Debian 13's glycin-utils crate (see README.md)" >&2; \
	  exit 1; }
	cmake --build build-glycin -j$(JOBS) --target glycin-loader
	host/glycin/install.sh install build-glycin/targa-glycin-loader

glycin-uninstall:
	host/glycin/install.sh uninstall

clean:
	rm -rf build build-asan build-32 build-clang build-fuzz build-bench build-debian13 build-gimp build-glycin build-install build-deb
