# The two commands a newcomer needs: `make run` and `make test`. Each installs what is missing,
# configures, builds and then does its job. `make test` is also what CI runs (.ci/run): the test
# suite, then the unit tests again with the sanitizers, then each fuzzer for a short while.

BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
CI_FUZZ_SECONDS ?= 30
SANITIZE_DIR ?= build-asan
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	-DKELU_WERROR=ON -DKELU_DEVELOPMENT=ON $(CMAKE_FLAGS)

# The sanitized build (AddressSanitizer and UndefinedBehaviorSanitizer), unoptimised for a quick
# build, with line tables so that reports name files and lines. Leaks in the libraries under the
# program are known and suppressed (tests/sanitizers/lsan.supp); ours are not.
SANITIZE_CONFIGURE = cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=None \
	"-DCMAKE_C_FLAGS=-O0 -g1" "-DCMAKE_CXX_FLAGS=-O0 -g1" -DKELU_SANITIZE=ON \
	-DKELU_WERROR=ON -DKELU_DEVELOPMENT=ON $(CMAKE_FLAGS)
ASAN_CHECKS = detect_stack_use_after_return=1:strict_string_checks=1
SANITIZER_REPORTS = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0
SANITIZE_ENV = ASAN_OPTIONS=$(ASAN_CHECKS) $(SANITIZER_REPORTS)
SANITIZE_ENV_FULL_STACKS = ASAN_OPTIONS=$(ASAN_CHECKS):fast_unwind_on_malloc=0 $(SANITIZER_REPORTS)
# Checks that run no program of ours: style, configure-time refusals, compile-time misuse, scripts.
NOT_SANITIZED = ^(style|build_settings|url_build_script_misuse|data)[.]

.PHONY: all deps configure build test test-suite test-sanitized test-sanitized-unit run demo-update bench \
	soak fuzz format clean install-user uninstall-user

all: build

deps:
	scripts/install-deps

configure: deps
	$(CONFIGURE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Every test, as CI runs it on each submission on a fresh machine: the test suite, the unit tests
# with the sanitizers, and each fuzzer for CI_FUZZ_SECONDS so that a regression shows up.
test: FUZZ_SECONDS = $(CI_FUZZ_SECONDS)
test: test-suite test-sanitized-unit fuzz

# The test suite alone (unit, gui and e2e) in the normal build.
test-suite: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Every test kind with the sanitizers, in their own build folder (HACKING.md, "Sanitizers", says
# what runs there). The system libraries are built without frame pointers, so the quick unwinder
# stops at their first frame, and a leak inside one would show no frame that its suppression could
# match: the tests whose programs run GTK and WebKit (the gui tests and e2e.*) record every
# allocation's full stack. That makes each allocation slow, so the others (the unit tests and the
# updater's end-to-end tests, whose network timeouts it would outrun) run in a first pass without.
test-sanitized: deps
	$(SANITIZE_CONFIGURE)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS) -LE gui \
		-E '$(NOT_SANITIZED)|^e2e[.]'
	cd $(SANITIZE_DIR) && $(SANITIZE_ENV_FULL_STACKS) ctest --output-on-failure -j $(JOBS) \
		-L 'gui|e2e' -E '$(NOT_SANITIZED)|^updates_'

# Only the unit tests with the sanitizers: CI runs these on every submission.
test-sanitized-unit: deps
	$(SANITIZE_CONFIGURE)
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target kelu_unit_tests
	cd $(SANITIZE_DIR) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS) -L unit \
		-E '$(NOT_SANITIZED)'

run: build
	scripts/run-demo $(BUILD_DIR)

# The demo with an update: KELU installed into build/demo-update, a newer build offered by a
# local update server; "Update ready" restarts into it.
demo-update: build
	scripts/demo-update $(BUILD_DIR)

# KELU for the current user, without root: a bundle in ${XDG_DATA_HOME:-~/.local/share}, the
# desktop entry, icons and metainfo beside it, and the default handler of kelu: links.
install-user: build
	scripts/install-user install $(BUILD_DIR)

uninstall-user:
	scripts/install-user uninstall $(BUILD_DIR)

bench: deps
	$(CONFIGURE) -DKELU_BENCHMARKS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	scripts/run-benchmarks $(BUILD_DIR)

# Half an hour of scripted use of the demo site with the program's processes measured every minute
# (bench/soak/run; SOAK_MINUTES=5 for a shorter try). A benchmark: it reports, it does not judge.
soak: build
	bench/soak/run $(BUILD_DIR)

# The fuzzers in tests/fuzz (clang with libFuzzer, ASan and UBSan), each for FUZZ_SECONDS, as many
# at a time as there are processors; scripts/run-fuzzers says where crash inputs go (they become
# regression cases the unit tests replay).
FUZZERS = url manifest minisign unpack bundle_tree deep_link page_call
fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja -DKELU_FUZZERS=ON -DKELU_WERROR=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target kelu_fuzzers
	/usr/bin/python3 tests/fuzz/url_seed_corpus.py tests/data/url/urltestdata.json $(FUZZ_DIR)/seeds/url
	scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS) $(FUZZERS)

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
