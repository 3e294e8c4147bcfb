# Two entry points for a fresh Debian machine:
#   make run    installs what is missing, builds, starts the tool on its simulated reader
#   make test   installs what is missing, builds, runs every test (plain, ASan+UBSan, TSan)
#               and each fuzz target for FUZZ_TEST_SECONDS (25) seconds
#   make package builds the Debian package build/cvelmar_<version>_<arch>.deb
# Other targets: build, bench, fuzz, screenshots, install, clean.

PKGS      := cmake ninja-build g++ pkgconf qt6-base-dev qt6-svg-dev libgtest-dev libudev-dev \
             liblua5.4-dev \
             fonts-crosextra-carlito fonts-dejavu-core
BENCHPKGS := picocom tmux xvfb xdotool cutecom imagemagick linux-perf
FUZZPKGS  := clang libclang-rt-14-dev
# cpack's dependency computation (dpkg-shlibdeps, file) and the package test
# (lintian, appstreamcli).
PACKAGEPKGS := dpkg-dev file lintian appstream
# The style test (SourceFormat) of the plain build.
STYLEPKGS := clang-format
# The window's tests on an X server of their own (WindowOnX).
XPKGS     := xvfb xauth
JOBS      ?= $(shell nproc)
CMAKE_GEN := -G Ninja
CTEST     := ctest --output-on-failure -j $(JOBS)

.PHONY: deps build run test test-plain package test-asan test-tsan test-fuzz fuzz-build bench fuzz screenshots install clean

# Installs the missing Debian packages when run as root; otherwise prints the
# one apt-get line to run and stops.
define ensure_pkgs
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	  else \
	    echo "Missing packages. Run:"; echo "  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi
endef

deps:
	$(call ensure_pkgs,$(PKGS))

build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
	  echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty)."; \
	  echo "Run it from a desktop session, or under a virtual one:"; \
	  echo "  sudo apt-get install -y xvfb && xvfb-run -a ./build/app/cvelmar --simulator"; \
	  exit 1; \
	fi
	./build/app/cvelmar --simulator

test: test-plain test-asan test-tsan test-fuzz

test-plain: build
	$(call ensure_pkgs,$(PACKAGEPKGS) $(STYLEPKGS) $(XPKGS))
	cmake build
	cd build && $(CTEST)

package: build
	$(call ensure_pkgs,$(PACKAGEPKGS))
	cd build && cpack -G DEB

test-asan: deps
	$(call ensure_pkgs,$(XPKGS))
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=address -DORV_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

# Debian's Qt is not built with ThreadSanitizer, so this build holds the
# Qt-free threaded parts: the serial port, the channel and the simulated board.
test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=thread -DORV_GUI=OFF -DORV_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 $(CTEST)

bench: build
	$(call ensure_pkgs,$(BENCHPKGS))
	./bench/run-all.sh build

# libFuzzer targets (clang, with ASan+UBSan); tests/fuzz/run.sh keeps each
# target's growing corpus in build-fuzz/fuzz-corpus and what it finds in
# build-fuzz/fuzz-crashes.
fuzz-build: deps
	$(call ensure_pkgs,$(FUZZPKGS))
	CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_FUZZ=ON -DORV_SANITIZE=address -DORV_GUI=OFF -DORV_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers

test-fuzz: fuzz-build
	./tests/fuzz/run.sh build-fuzz $${FUZZ_TEST_SECONDS:-25}

fuzz: fuzz-build
	./tests/fuzz/run.sh build-fuzz $${FUZZ_SECONDS:-300}

screenshots: build
	QT_QPA_PLATFORM=offscreen ./build/app/cvelmar --simulator --screenshots docs/screenshots

install: build
	cmake --install build

clean:
	rm -rf build build-asan build-tsan build-fuzz
