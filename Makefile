# The two everyday commands:
#   make run    build the programs (not the tests), prepare the demo store in
#               store/ and start crate3-com1 there
#   make run1   the same with crate1, the V1.0 server (it needs IBMPC.D in the store)
#   make test   build everything and run every test: a normal build, a debug build under
#               AddressSanitizer and UndefinedBehaviorSanitizer, and the
#               threaded tests under ThreadSanitizer
#   make programs-clang   the programs (not the tests) built with clang, in build-clang/
#   make package   the Debian package crate_VERSION_ARCH.deb, here (build-package/)
# Build directories: build/ (normal), build-asan/, build-tsan/, build-clang/,
# build-package/.
# WERROR=ON makes every compiler warning an error (the CI builds do so).

# Ninja when it is there, for a build directory not configured yet.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,$(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja"))
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CTEST := ctest --output-on-failure --no-tests=error -j $(JOBS)
STORE := store
WERROR ?= OFF

.PHONY: all deps configure build programs programs-clang run run1 test test-unit test-asan test-tsan install package clean

all: build

# What a fresh Debian machine lacks is installed first (nothing when all is there).
deps:
	@sh .ci/deps

configure: deps
	cmake -S . -B build $(call generator,build) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRATE_WERROR=$(WERROR)

build: configure
	cmake --build build -j $(JOBS)

# The programs and IBMPC.D only.
programs: configure
	cmake --build build -j $(JOBS) --target programs

run: programs
	mkdir -p $(STORE)
	test -e $(STORE)/CTRL.MDM || cp data/CTRL.MDM $(STORE)/CTRL.MDM
	cd $(STORE) && ../build/crate3-com1

run1: programs
	mkdir -p $(STORE)
	cp build/IBMPC.D $(STORE)/IBMPC.D
	cd $(STORE) && ../build/crate1

test: test-unit test-asan test-tsan

test-unit: build
	cd build && $(CTEST)

test-asan: deps
	cmake -S . -B build-asan $(call generator,build-asan) -DCMAKE_BUILD_TYPE=Debug -DCRATE_SANITIZE=ON -DCRATE_BENCH=OFF \
	  -DCRATE_WERROR=$(WERROR)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

# The threaded pieces (the V1.0 receive ring and its reader, and crate1 whole) under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B build-tsan $(call generator,build-tsan) -DCMAKE_BUILD_TYPE=Debug -DCRATE_TSAN=ON -DCRATE_BENCH=OFF \
	  -DCRATE_WERROR=$(WERROR)
	cmake --build build-tsan -j $(JOBS) --target crate_thread_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ./crate_thread_tests

# The programs with clang (`.ci/deps fuzz` installs it), so that both
# compilers' warnings are seen; no tests, no benchmarks; without libsystemd,
# so that the programs are seen to build without it too.
programs-clang: deps
	CXX=clang++ cmake -S . -B build-clang $(call generator,build-clang) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCRATE_TESTS=OFF -DCRATE_BENCH=OFF -DCRATE_SYSTEMD=OFF -DCRATE_WERROR=$(WERROR)
	cmake --build build-clang -j $(JOBS) --target programs

install: programs
	cmake --install build

# The Debian package, made by CPack from the install rules for the prefix
# /usr, compiled and linked with Debian's hardening flags (dpkg-buildflags),
# with libsystemd, without the tests (-fno-ident: no compiler notes left in
# the programs); then checked by lintian, which must
# report no error. Installed with `sudo apt install ./crate_*.deb`.
PACKAGE_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package:
	@sh .ci/deps package
	cmake -S . -B build-package $(call generator,build-package) -DCMAKE_BUILD_TYPE=None \
	  -DCMAKE_INSTALL_PREFIX=/usr -DCRATE_TESTS=OFF -DCRATE_BENCH=OFF -DCRATE_SYSTEMD=ON -DCRATE_WERROR=$(WERROR) \
	  -DCMAKE_CXX_FLAGS="$$($(PACKAGE_FLAGS) CPPFLAGS) $$($(PACKAGE_FLAGS) CXXFLAGS) -fno-ident" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(PACKAGE_FLAGS) LDFLAGS)"
	cmake --build build-package -j $(JOBS)
	rm -f build-package/crate_*.deb crate_*.deb
	cd build-package && cpack -G DEB
	cp build-package/crate_*.deb .
	lintian --fail-on error --info crate_*.deb

# The package installed on this machine with dpkg -i, tried and purged
# (.ci/package-check, as root), then its service under systemd in a
# container (.ci/service-check). CI runs this.
.PHONY: package-check
package-check: package
	sh .ci/package-check
	sh .ci/service-check

clean:
	rm -rf build build-asan build-tsan build-clang build-package
	rm -f crate_*.deb

# Every C++ source under version control laid out as .clang-format says
# (`clang-format -i FILE` lays one out).
.PHONY: format-check
format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# The fuzz targets, each for FUZZ_SECONDS (clang with libFuzzer; build-fuzz/).
FUZZ_SECONDS ?= 8
.PHONY: fuzz
fuzz:
	WERROR=$(WERROR) fuzz/run.sh $(FUZZ_SECONDS)

# Benchmarks and long runs, not part of `make test`: `make bench` prints the
# throughput, CPU and memory table (C-Kermit columns when ckermit is installed);
# `make fault-run` and `make crash-run` take some minutes each.
.PHONY: bench fault-run crash-run
bench: build
	./build/bench/line_bench
	./build/bench/batch_bench
	./build/bench/net_bench
	./build/bench/mount_bench

fault-run: build
	./build/bench/fault_run

# SEED=N and KILLS=N choose another run (`make crash-run SEED=7`).
crash-run: build
	./build/bench/crash_run $(if $(SEED),--seed $(SEED)) $(if $(KILLS),--kills $(KILLS))
