# Two entry points: `make test` builds and runs every test (normal build and
# an AddressSanitizer + UndefinedBehaviorSanitizer build); `make demo` runs the
# main job against local stand-ins for the cloud API and the cluster. Both
# install what they need from Debian's packages first.

BUILD_DIR      ?= build
ASAN_BUILD_DIR ?= build-asan
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS   ?= 20
PREFIX         ?= /usr/local
DESTDIR        ?=
JOBS           ?= $(shell nproc)
# Compiler warnings are errors (KELP_WERROR) in the builds that `make test`
# makes, so that none lands; `make install`, `make deb` and `make demo` show
# them without failing, so a newer compiler's new warnings cannot keep a user
# from installing. `make test WERROR=OFF` turns it off for the tests too.
WERROR         ?= OFF
CTEST_FLAGS    ?= --output-on-failure -j $(JOBS)

WINDOWS_BUILD_DIR ?= build-windows

.PHONY: all deps build compile build-asan test test-normal test-asan fuzz demo bench install deb clean
.PHONY: windows windows-deps windows-smoke windows-test

all: build

deps:
	@scripts/install-deps.sh

build: deps compile

# The build alone, without looking for packages to install (which needs the
# network and root).
compile:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELP_WERROR=$(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELP_SANITIZE=ON -DKELP_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)

test-normal: build
	cd $(BUILD_DIR) && ctest $(CTEST_FLAGS)

test-asan: build-asan
	cd $(ASAN_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_FLAGS)

test: test-normal test-asan

test test-normal test-asan: WERROR = ON

# Runs every libFuzzer target for FUZZ_SECONDS (clang-19 build, fuzz/run.sh).
fuzz: deps
	fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

demo: build
	@scripts/demo.sh $(BUILD_DIR)/kelpctl

bench: build
	@scripts/install-deps.sh bench
	@bench/run.sh $(BUILD_DIR)

# Installs below DESTDIR$(PREFIX): bin/kelpctl, bin/kubectl-kelp (a link, for
# "kubectl kelp"), the manual pages, the completion scripts and the README.
# Needs neither the network nor root beyond writing there.
install: compile
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The Debian package of the same files under /usr, in $(BUILD_DIR)/deb.
deb: compile
	cpack --config $(BUILD_DIR)/CPackConfig.cmake -B $(BUILD_DIR)/deb

# The Windows build: cross-compiled with MinGW-w64 against a sysroot built
# from Debian's source packages (scripts/windows-sysroot.sh, cached outside
# the clone), checked under Wine. windows-smoke stops after the toolchain's
# own test.
windows-deps:
	@scripts/install-windows-deps.sh

windows: windows-deps
	JOBS=$(JOBS) scripts/windows-build.sh $(WINDOWS_BUILD_DIR)

windows-smoke: windows-deps
	JOBS=$(JOBS) scripts/windows-build.sh $(WINDOWS_BUILD_DIR) smoke

# The Windows build's ctest under Wine: the program's unit tests, the
# end-to-end suites with kelpctl.exe and the release archive's check, after
# the toolchain's smoke test. While the program does not compile for Windows
# (no kelpctl.exe yet) it says so and skips them. Not part of `make test` yet.
windows-test: windows-deps
	@if JOBS=$(JOBS) scripts/windows-build.sh $(WINDOWS_BUILD_DIR); then \
	  cd $(WINDOWS_BUILD_DIR) && ctest $(CTEST_FLAGS); \
	elif [ -e $(WINDOWS_BUILD_DIR)/kelpctl.exe ]; then \
	  echo "windows-test: the Windows build failed (see $(WINDOWS_BUILD_DIR)/build.log)" >&2; exit 1; \
	else \
	  echo "windows-test: SKIPPED the unit and end-to-end tests under Wine: kelpctl.exe does not build" \
	       "for Windows yet (units still to port: $(WINDOWS_BUILD_DIR)/compile-report.txt)" >&2; \
	fi

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(WINDOWS_BUILD_DIR)
