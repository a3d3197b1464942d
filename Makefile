# The two set-up commands:
#   make run    build the development bundle and run the service in the foreground
#   make test   build with warnings as errors and run every test
# CI also runs `make test-sanitizers` and `make fuzz-short` (see .ci/run).
# Both install missing Debian (or Homebrew) packages first.

JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)
PLATFORM := $(if $(filter Darwin,$(shell uname -s)),darwin,linux)
DEV_BUNDLE := build/dev/TavroLocalFont.app

.PHONY: run test test-sanitizers fuzz-build fuzz-short build bootstrap fuzz bench-build bench bench-version bench-fonts bench-list bench-file bench-report format format-check clean

# The tests that exercise threads against each other, run again under the thread sanitizer.
TSAN_TESTS := ServerTest|FontEndpointsTest|VersionTest|DiagnosticsTest|SkiaConcurrency|SkFontType|DescribeFiles|WalkAway
TSAN_TARGETS := http_server_test main_test diag_test skia_font_test skfont_test skfont_real_test faults_test

bootstrap:
	@scripts/bootstrap.sh

build: bootstrap
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

run: build
	@scripts/dev-key.sh $(DEV_BUNDLE)/Contents/Resources
	exec $(DEV_BUNDLE)/Contents/MacOS/tavro_font_tool_$(PLATFORM)

test: bootstrap
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS)
	ctest --preset ci -j $(JOBS)

# The whole suite under the address and undefined-behaviour sanitizers, and the concurrency
# tests under the thread sanitizer.
test-sanitizers: bootstrap
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	ctest --preset tsan -j $(JOBS) -R '$(TSAN_TESTS)'

fuzz-build:
	@scripts/bootstrap.sh --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Every fuzz target for 30 s: what CI can afford.
fuzz-short: fuzz-build
	fuzz/run.sh build/fuzz $(or $(SECONDS_PER_TARGET),30)

fuzz: fuzz-build
	fuzz/run.sh build/fuzz $(or $(SECONDS_PER_TARGET),300)

bench-build:
	@scripts/bootstrap.sh --bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)

# Every benchmark, one after the other; the last writes the scaling report.
bench: bench-version bench-fonts bench-list bench-file bench-report

bench-version: bench-build
	bench/http_version.sh build/bench

bench-fonts: bench-build
	bench/describe_fonts.sh build/bench

bench-list: bench-build
	bench/list_path.sh build/bench

bench-file: bench-build
	bench/file_download.sh build/bench

bench-report: bench-build
	bench/scaling.sh build/bench

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

format-check:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
