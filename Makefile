# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# make run      build a release, install it into $(PREFIX) and start it
# make install  build a release and install it: the program folder, the
#               desktop entry and the icon (cmake --install)
# make uninstall  remove what make install installed, not the diary
# make test     build with sanitizers and run every test and the fuzz seeds
#               and crash inputs, but the package: what CI runs first, and
#               the check before pushing
# make quick    the same build and every test but the slow ones that drive
#               real components (the package, fcitx5, the real windows and
#               Syncthing): the inner loop, about 40 s once built
# make lint     the format check and clang-tidy over the test build (files
#               whose object changed since they last passed; all of them on
#               a clean clone)
# make tidy     only clang-tidy
# make fuzz     look for new crashes with libFuzzer for $(FUZZ_TIME) seconds
# make bench    build and run the benchmarks
# make soak     the long sweeps that make test only samples: random kills of
#               the program's handlers, many more power losses and many
#               more rounds of three machines syncing (label soak)
# make format   format the C++ files with .clang-format
# make package  the Debian package in build/package (dpkg-buildpackage from a
#               copy of the tree), checked by lintian, appstreamcli and
#               desktop-file-validate, then unpacked and run: a gate of its
#               own, as lint is. CI (.ci/run) runs make test, make lint,
#               then make package
# Each first installs the Debian packages that are missing (run and install
# only those that building and running need). The builds are
# the presets of CMakePresets.json, in build/<preset>.

PREFIX    ?= $(HOME)/.local/opt/quillmere
DATAHOME  ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)
JOBS      ?= $(shell nproc)
# Tests at once: twice the processors, since most of them wait on a window,
# a daemon or a child process far more than they compute (the package test
# counts as two).
TEST_JOBS ?= $(shell expr 2 \* $$(nproc))
CMAKE     ?= cmake
CTEST     ?= ctest
FUZZ_TIME ?= 300
# The fuzzer's growing corpus lives outside the tree and survives `make clean`.
FUZZ_CORPUS ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/quillmere/fuzz-corpus

# The compiler cache (when ccache is installed, CMakeLists.txt uses it) is
# shared between checkouts in different folders: paths are taken relative to
# the checkout, and the build folder is left out of the key.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps deps-build release install uninstall run test-build test quick lint tidy fuzz bench soak format package screenshot clean

all: release

deps:
	@scripts/install-deps.sh

# Building and running need far fewer packages than the tests.
deps-build:
	@scripts/install-deps.sh build

# Builds made before the presets used Makefiles; a preset's Ninja cannot reuse them.
define configure
	@if grep -qs '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$$' build/$(1)/CMakeCache.txt; then \
	    echo "build/$(1) was made by an older Makefile: starting it afresh"; rm -rf build/$(1); fi
	$(CMAKE) --preset $(1) $(2)
endef

release: deps-build
	$(call configure,release,-DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DQUILLMERE_DATADIR="$(DATAHOME)")
	$(CMAKE) --build --preset release -j $(JOBS)

# Before the source install's entry had an id of its own it was
# quillmere.desktop, which hides the package's: gone once it is this one's.
OLD_ENTRY = $(DATAHOME)/applications/quillmere.desktop
define drop_old_entry
	@if grep -qsx 'Exec=$(PREFIX)/quillmere' "$(OLD_ENTRY)"; then rm -f "$(OLD_ENTRY)"; echo "removed $(OLD_ENTRY)"; fi
endef

install: release
	$(CMAKE) --install build/release
	$(drop_old_entry)

# Removes what make install put in place (the program, the desktop entry,
# the icons), never the diary beside the program nor its backups.
uninstall:
	@test -s build/release/install_manifest.txt \
	    || { echo "make uninstall: build/release/install_manifest.txt lists nothing installed" >&2; exit 1; }
	xargs -d '\n' rm -f -- <build/release/install_manifest.txt
	$(drop_old_entry)
	@rmdir "$(PREFIX)" 2>/dev/null || true

run: install
	cd "$(PREFIX)" && ./quillmere

test-build: deps
	$(call configure,test)
	$(CMAKE) --build --preset test -j $(JOBS)

test: test-build
	$(CTEST) --preset test -j $(TEST_JOBS)

quick: test-build
	$(CTEST) --preset quick -j $(TEST_JOBS)

lint: test-build
	$(CTEST) --preset lint -j $(JOBS)

tidy: test-build
	$(CTEST) --preset tidy


# The fuzz target needs clang's libFuzzer; it is built on its own so that the
# rest keeps the system compiler. A crash input lands in build/fuzz/crashes/:
# once fixed, commit it to fuzz/crashes/ and `make test` replays it for good.
fuzz: deps
	$(call configure,fuzz)
	$(CMAKE) --build --preset fuzz -j $(JOBS)
	mkdir -p "$(FUZZ_CORPUS)" build/fuzz/crashes
	build/fuzz/fuzz/fuzz_recordfile -max_total_time=$(FUZZ_TIME) -timeout=5 -rss_limit_mb=1024 \
	    -artifact_prefix=build/fuzz/crashes/ "$(FUZZ_CORPUS)" fuzz/seeds fuzz/crashes \
	    || { echo "fuzz: a finding is in build/fuzz/crashes/" >&2; exit 1; }


bench: deps
	$(call configure,bench)
	$(CMAKE) --build --preset bench -j $(JOBS)
	build/bench/bench/quillmere_bench
	build/bench/bench/quillmere_backup_bench
	build/bench/bench/quillmere_search_bench
	build/bench/bench/quillmere_handlers_bench
	build/bench/bench/quillmere_importexport_bench
	build/bench/bench/quillmere_merge_bench
	build/bench/bench/startup/quillmere_startup_bench

format:
	scripts/format.sh

# The package's version is the project() line's, its changelog CHANGELOG.md's.
# The .deb, .changes and .buildinfo land in build/package, never beside the
# repository. Install it with: sudo apt install ./build/package/quillmere_*.deb
# The package's checks are a test of the test build's CTest (package_deb),
# which needs that build configured but not compiled: the package compiles
# the program on its own, in release.
package: deps
	$(call configure,test)
	$(CTEST) --preset package

# Not part of test: about a thousand kills take minutes. SOAK_KILLS=n for
# another count, SOAK_SEED=s to replay a run.
SOAK_KILLS ?= 1000
# And many more power losses drawn at each point of each change.
SOAK_POWERLOSS_SEEDS ?= 200
soak: deps
	$(CMAKE) -S . -B build/soak -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build build/soak -j $(JOBS) --target quillmere_soak soak_child tst_powerloss quillmere recorddump
	QT_QPA_PLATFORM=offscreen build/soak/tests/soak/quillmere_soak --kills $(SOAK_KILLS) \
	    $(if $(SOAK_SEED),--seed $(SOAK_SEED))
	QUILLMERE_POWERLOSS_SEEDS=$(SOAK_POWERLOSS_SEEDS) build/soak/tests/store/tst_powerloss
	$(if $(SOAK_SEED),SYNC_SEED=$(SOAK_SEED)) $(CTEST) --test-dir build/soak -L '^soak$$' --output-on-failure

screenshot: install
	scripts/screenshot.sh "$(PREFIX)/quillmere" docs/screenshot.png
	scripts/screenshot.sh --scale 2 "$(PREFIX)/quillmere" docs/screenshot-2x.png
	scripts/screenshot.sh --dark "$(PREFIX)/quillmere" docs/screenshot-dark.png
	scripts/screenshot.sh --search "$(PREFIX)/quillmere" docs/screenshot-search.png

clean:
	rm -rf build
