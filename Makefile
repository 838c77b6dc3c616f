# The front door. `make run` builds and runs the game; `make test` builds and passes the tests.
JOBS     ?= $(shell nproc)
ASAN     := build/asan
RELEASE  := build/release
FUZZ     := build/fuzz
CLANG    := build/clang
FUZZ_SECONDS ?= 30
# `make run` plays this single-player world (made on the first run, in the data folder's worlds).
RUN_WORLD ?= My World
RUN_ARGS ?= --singleplayer "$(RUN_WORLD)"

.PHONY: all deps test run bench scenes nightly fuzz release asan asan-build digest digest-run clang-configure assets-run includes clean

all: release

deps:
	@bash scripts/deps.sh

# Line tables only (-g1): sanitizer stack traces keep file and line, at half the disk of full debug info.
asan: deps asan-build
asan-build:
	@cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
	  -DTZN_SANITIZE=ON -DTZN_BENCH=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)

# Each phase's wall time and the ten slowest tests are printed at the end, so the next person
# sees where the time goes; the last line is the count of passed and failed tests.
PHASES  := build/phases.tsv
TESTLOG := build/ctest.log
PHASE   := scripts/phase.sh $(PHASES)
RESOURCES := build/test_resources.json
# A small quarantine and shorter allocation stacks: with the defaults a window test's client
# and server hold 5 to 6 GB, with these under 3.5, which is what the memory bound counts on.
# Use after free is still caught within the last 16 MB freed by each process.
# The leak check leaves the GL driver's dynamic thread-local blocks alone: the sanitizer's record
# of them can hold a bogus range (seen as "DTLS 13 at 0x0000000010a1-0x0018000021a3"), and
# scanning it crashes the checker after every test passed. The game's own thread-locals are
# static and still scanned.
TEST_ASAN_OPTIONS := detect_leaks=1:abort_on_error=0:quarantine_size_mb=16:malloc_context_size=10:intercept_tls_get_addr=0

# Window tests start display servers of their own (see src/platform/testing/private_display.hpp);
# the tests together hold at most the machine's memory less a reserve for what none of them
# claims (scripts/test_resources.sh), every entry counted in the mem_mb it claims.
# The tests' claims, in the tenths of a processor each was measured to use alone, add up to at
# most 1.4 JOBS processors (the resource file's "cpu": beside each other they run longer on the
# same processor seconds, scripts/test_resources.sh), so -j counts processes: twice that lets
# the cases that wait on the game's clocks run beside the busy ones.
TEST_PROCESSES ?= $(shell echo $$(( 14 * $(JOBS) / 5 )))
test:
	@mkdir -p build && rm -f $(PHASES) $(TESTLOG)
	@$(PHASE) packages bash scripts/deps.sh
	@$(PHASE) "include check" python3 scripts/check_includes.py
	@$(PHASE) "test namespace check" python3 scripts/check_test_namespaces.py
	@$(PHASE) assets $(MAKE) --no-print-directory assets-run
	@$(PHASE) "sanitizer build" $(MAKE) --no-print-directory asan-build
	@$(PHASE) "clang digests" $(MAKE) --no-print-directory digest-run
	@scripts/test_resources.sh $(RESOURCES) $(JOBS)
	@python3 scripts/check_test_claims.py $(ASAN) $(RESOURCES)
	@ASAN_OPTIONS=$(TEST_ASAN_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1 \
	  $(PHASE) tests bash -c 'set -o pipefail; ctest --test-dir $(ASAN) --output-on-failure -j $(TEST_PROCESSES) \
	    --resource-spec-file $(abspath $(RESOURCES)) 2>&1 | tee $(TESTLOG)'; \
	  status=$$?; scripts/phase.sh --report $(PHASES) $(TESTLOG); exit $$status

# No library includes one after it, no folder a folder that includes it back, no test file
# leaves a name to the other files of its batch.
includes:
	@python3 scripts/check_includes.py
	@python3 scripts/check_test_namespaces.py

# Generated worlds, the movement step and assets must be the same on every build: the digest
# tests and the movement trace pin them, and this runs them from a clang build as well as from
# the g++ one above (the asset digest compares each build's generator output with the shared
# asset root, which the clang build lays out).
digest: deps digest-run
clang-configure:
	@cmake -S . -B $(CLANG) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2" \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DTZN_BENCH=OFF >/dev/null
digest-run: clang-configure
	@cmake --build $(CLANG) -j $(JOBS) --target voxel_core_digest_tests tools_digest_tests
	@$(CLANG)/src/voxel_core/voxel_core_digest_tests --gtest_brief=1
	@$(CLANG)/src/tools/tools_digest_tests --gtest_brief=1

# The shared asset root, laid out by the optimised clang build's generators: the sanitizer
# build's would take minutes longer to bake the same bytes. The asset digests of both builds
# compare their own generator's output with it.
assets-run: clang-configure
	@cmake --build $(CLANG) -j $(JOBS) --target assets

release: deps
	@cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZN_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

# The client starts its own server beside it (the link build/release/src/client/server).
run: release
	@test -x $(RELEASE)/src/client/client || { echo "run: the client program is not built yet" >&2; exit 1; }
	@test -x $(RELEASE)/src/client/server || { echo "run: the server program is not built yet" >&2; exit 1; }
	@$(RELEASE)/src/client/client $(RUN_ARGS)

# The GPU benchmarks read the shared asset root that every build lays out. A release folder
# configured before with -DTZN_BENCH=OFF keeps that setting and builds none: that is a failure,
# not a run of nothing.
bench: release
	@set -e; ran=0; for b in $(RELEASE)/bench/*_bench; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; TZN_ASSET_ROOT=$(abspath build/assets) "$$b" --benchmark_min_time=0.2; \
	  ran=$$((ran + 1)); done; \
	[ $$ran -gt 0 ] || { echo "bench: no benchmark programs in $(RELEASE)/bench (configured with -DTZN_BENCH=OFF?)" >&2; exit 1; }

# Every table scene of the release client, each in a process of its own, into build/scenes
# (summary.txt: scene, status, seconds, judged). Fails when any scene does.
SCENES_OUT ?= build/scenes
SCENES_RESOLUTION ?= 1280x720
scenes: release
	@python3 scripts/scenes.py $(RELEASE)/src/client/client "$(SCENES_OUT)" $(SCENES_RESOLUTION)

# The long play-script runs (about half an hour); see scripts/nightly.sh for its arguments.
nightly: release
	@bash scripts/nightly.sh

fuzz: deps
	@cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DTZN_FUZZ=ON -DTZN_TESTS=OFF -DTZN_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)
	@bash scripts/fuzz_all.sh $(FUZZ) $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf build
