# The two commands a newcomer needs: `make run` and `make test`. Each installs what is missing,
# configures, builds and then does its job.

BUILD_DIR ?= build
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	-DKELU_WERROR=ON -DKELU_DEVELOPMENT=ON $(CMAKE_FLAGS)

.PHONY: all deps configure build test run demo-update bench fuzz format clean install-user uninstall-user

all: build

deps:
	scripts/install-deps

configure: deps
	$(CONFIGURE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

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

# The URL parser's fuzzer (clang with libFuzzer, ASan and UBSan); crashes go to
# tests/data/url/regressions/, which the unit tests replay.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DKELU_FUZZERS=ON -DKELU_WERROR=ON
	cmake --build $(FUZZ_DIR) --target url_fuzzer
	/usr/bin/python3 tests/fuzz/url_seed_corpus.py tests/data/url/urltestdata.json $(FUZZ_DIR)/url-corpus
	$(FUZZ_DIR)/bin/url_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=512 $(FUZZ_DIR)/url-corpus

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
