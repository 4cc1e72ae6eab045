# Two set-up commands: `make run` and `make test`. Everything else is for developers and CI.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer build is clang's (gcc's warnings are the plain build's): its host firmware is
# also the one the fuzz targets link, so it is compiled once for both.
ASAN_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DFUZZ=ON -DEFI_IMAGES=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

.PHONY: all deps build run test asan asan-configure sweep fuzz bench clean mutants coverage

all: build

deps:
	@./cmake/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# Builds only bootsim and the driver images it loads, quietly (the build's output is shown only
# when it fails), then prints the report of the default laptop.
run: deps
	@[ -x $(BUILD)/bin/bootsim ] || echo "building bootsim and the driver images, once..."
	@mkdir -p $(BUILD) && log=$(BUILD)/run-build.log && \
	  if ! { cmake -S . -B $(BUILD) $(CMAKE_FLAGS) && cmake --build $(BUILD) --target bootsim -j$(JOBS); } >$$log 2>&1; \
	  then cat $$log >&2; echo "make run: the build failed (log: $$log)" >&2; exit 1; fi
	@./$(BUILD)/bin/bootsim

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# A sanitizer build that gcc configured (it was gcc's before) is configured afresh.
ASAN_CLANG_ONLY = if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' build-asan/CMakeCache.txt; \
  then rm -f build-asan/CMakeCache.txt; fi

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	@$(ASAN_CLANG_ONLY)
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="$(ASAN_FLAGS)"

asan-configure: deps
	@$(ASAN_CLANG_ONLY)
	@cmake -S . -B build-asan $(ASAN_FLAGS) >/dev/null

# The fuzz targets, built in the sanitizer build, each run for FUZZ_SECONDS (fuzz/run.sh).
fuzz:
	@./fuzz/run.sh

# Every description under platforms/: the pool and page allocations of its boots failing in
# turn (past the first 200 of a boot only new callers, types and sizes; FULL=1: every one), and
# every variable its drivers read cut short, extended, garbled or given other attributes, JOBS
# faulted runs at a time. The faults run in the build of `make test`; then every ASAN_SAMPLE-th
# of them again under the sanitizers (the build of `make asan`), where a stray read or write is
# caught even when nothing crashes (FULL=1: not again). SHARD=K/N runs the K-th of N shares, for
# a CI job matrix (its sample is the K-th of N shares of the whole sample).
ASAN_SAMPLE ?= 20
SWEEP_FLAGS = --jobs $(JOBS) $(if $(FULL),--full)
SWEEP_SHARD = $(if $(SHARD),$(SHARD),1/1)
sweep: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null && cmake --build $(BUILD) --target sweep -j$(JOBS) >/dev/null
	@./$(BUILD)/bin/sweep $(SWEEP_FLAGS) --shard $(SWEEP_SHARD) platforms/*.yaml
	@if [ -z "$(FULL)" ]; then \
	  s=$(SWEEP_SHARD); k=$${s%%/*}; n=$${s##*/}; \
	  echo "again under the sanitizers: every $(ASAN_SAMPLE)th fault"; \
	  $(ASAN_CLANG_ONLY); cmake -S . -B build-asan $(ASAN_FLAGS) >/dev/null && cmake --build build-asan --target sweep -j$(JOBS) >/dev/null && \
	  ./build-asan/bin/sweep --jobs $(JOBS) --shard $$k/$$((n * $(ASAN_SAMPLE))) platforms/*.yaml; \
	fi

# Plants each fault of cmake/mutants.txt in a scratch copy (build-mutants/) and lists the ones no
# test catches. `make mutants -j N` plants N at a time, each in a copy of its own; SHARD=K/N takes
# one shard of the table (for a job matrix); SINCE=COMMIT only the faults whose code or folder's
# tests changed since COMMIT and those added since. Slow; not part of .ci/run.
MUTANTS_AT_ONCE = $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),1)
mutants: deps
	@python3 cmake/mutants.py --jobs $(JOBS) --parallel $(MUTANTS_AT_ONCE) $(if $(SHARD),--shard $(SHARD)) \
	  $(if $(SINCE),--since $(SINCE))

# The lines and branches of each driver and library that the suite and a boot of every description
# under platforms/ reach, counted in the host images (build-coverage/, gcov), as an HTML report
# in build/coverage/index.html and one line per driver and library. DESCRIPTION=FILE boots only
# that description, without the suite: what it alone reaches.
COVERAGE_BUILD = build-coverage
coverage: deps
	@mkdir -p $(COVERAGE_BUILD) && $(MAKE) --no-print-directory build BUILD=$(COVERAGE_BUILD) \
	  CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DCOVERAGE=ON -DEFI_IMAGES=OFF" >$(COVERAGE_BUILD)/build.log 2>&1 || \
	  { tail -30 $(COVERAGE_BUILD)/build.log; echo "make coverage: the build failed (log: $(COVERAGE_BUILD)/build.log)" >&2; exit 1; }
	@find $(COVERAGE_BUILD) -name '*.gcda' -delete
	@if [ -z "$(DESCRIPTION)" ]; then \
	  (cd $(COVERAGE_BUILD) && ctest -j$(JOBS) >ctest.log 2>&1) || \
	    { echo "make coverage: tests failed (log: $(COVERAGE_BUILD)/ctest.log)" >&2; exit 1; }; \
	  for d in platforms/*.yaml; do ./$(COVERAGE_BUILD)/bin/bootsim $$d >/dev/null || exit 1; done; \
	else ./$(COVERAGE_BUILD)/bin/bootsim $(DESCRIPTION) >/dev/null || exit 1; fi
	@python3 cmake/coverage.py --build $(COVERAGE_BUILD) --out build/coverage --what "$(or $(DESCRIPTION),the suite and every description under platforms/)"

clean:
	rm -rf build build-asan build-fuzz build-mutants build-coverage
