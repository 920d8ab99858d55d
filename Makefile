# Front door over CMake. `make` builds, `make test` builds and runs every test,
# `make run` runs the search on the shipped setup, `make mpi` adds the MPI
# program.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Debian packages beyond a fresh machine's: scripts/debian-packages.txt, by
# group; each target makes sure of its groups first (installing them as root
# with apt, else printing the command to run).
DEPS = scripts/install-deps.sh

.PHONY: all build test run install package clean sanitize fuzz mpi aarch64 test-aarch64 \
	format format-check lint thread-check

all: build

# The configure step already needs the build group (CMake looks for CLI11),
# and the test group when tests are built: install them first.
# The docs group (groff, man) serves the tests of the man page. Installing
# needs neither.
DEP_GROUPS = build
build test: DEP_GROUPS = docs build test
mpi: DEP_GROUPS = docs build test mpi
package: DEP_GROUPS = build mpi package

$(BUILD)/CMakeCache.txt:
	$(DEPS) $(DEP_GROUPS)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

# A build directory configured without GoogleTest (by make install, say)
# has its failed search cached: it looks again, now that the test group is in.
build: $(BUILD)/CMakeCache.txt
	$(DEPS) docs build test
	if grep -q '^GTest_DIR:PATH=.*NOTFOUND' $(BUILD)/CMakeCache.txt; then cmake -S . -B $(BUILD); fi
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Only the program: a search needs no test framework.
run: $(BUILD)/CMakeCache.txt
	$(DEPS) build
	cmake --build $(BUILD) -j $(JOBS) --target thistle-search
	./$(BUILD)/thistle-search setup_voids.txt

# `make install PREFIX=P`: the programs, the man page and the documents
# under P's bin/, share/man/ and share/doc/thistle-search/ (cmake --install;
# DESTDIR is honoured). It builds only what it installs (the CMake target
# installables), never the tests.
PREFIX ?= /usr/local

install: $(BUILD)/CMakeCache.txt
	$(DEPS) build
	cmake --build $(BUILD) -j $(JOBS) --target installables
	cmake --install $(BUILD) --prefix $(PREFIX)

# `make package`: CPack over the install rules (cmake/packaging.cmake)
# writes into $(BUILD) the Debian packages thistle-search_VERSION_ARCH.deb
# and thistle-search-mpi_VERSION_ARCH.deb and thistle-search-VERSION-Linux.tar.gz
# (the whole install, for a prefix such as /usr/local). Open MPI is made
# sure of first, as for make mpi, so that the MPI package is made too; like
# make install it builds only what it installs. tests/package_test.sh
# unpacks and checks them (.ci/run runs it).
package: $(BUILD)/CMakeCache.txt
	$(DEPS) build mpi package
	$(MPI_CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target installables
	cd $(BUILD) && cpack

# `make format` lays out every C++ source that git tracks with clang-format
# (.clang-format); `make format-check` changes nothing and fails, naming the
# files, when `make format` would change any.
FORMAT_FILES = $(shell git ls-files '*.cc' '*.h')

format:
	$(DEPS) tidy
	clang-format -i $(FORMAT_FILES)

format-check:
	$(DEPS) tidy
	clang-format --dry-run --Werror $(FORMAT_FILES)

# `make lint`: clang-tidy (.clang-tidy: bugprone-*, performance-* and a few
# more) over the sources of the build in $(BUILD) (the library, the programs
# and the tests), read from its compile_commands.json; any finding fails.
lint: $(BUILD)/CMakeCache.txt
	$(DEPS) tidy
	cmake -S . -B $(BUILD)
	run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet '$(CURDIR)/[a-z_]+/[^/]+\.cc$$'

# `make thread-check`: Clang's thread-safety analysis over the code whose
# threads share data, base/, fast/, search/ and mpi/ (mpi/mpi_link.cc with
# Open MPI's headers), each header on its own too and the tick counts' code
# included: any finding fails, such as a member marked GUARDED_BY read
# without its mutex (base/thread_annotations.h, base/mutex.h). Syntax only:
# nothing is built.
THREAD_CHECK_FILES = $(shell git ls-files 'base/*.h' 'fast/*.cc' 'fast/*.h' 'search/*.cc' \
  'search/*.h' 'mpi/*.cc' 'mpi/*.h')
THREAD_CHECK_FLAGS = -std=c++17 -fsyntax-only -Wthread-safety -Werror -DTHISTLE_COUNT_TICKS -I.

thread-check:
	$(DEPS) tidy mpi
	printf '%s\n' $(THREAD_CHECK_FILES) | xargs -P $(JOBS) -n 1 \
	  clang++ $(THREAD_CHECK_FLAGS) $$(mpicxx --showme:compile) -x c++
	@echo "thread-check: $(words $(THREAD_CHECK_FILES)) files pass -Wthread-safety"

# Every build directory the targets below make.
clean:
	rm -rf $(BUILD) $(AARCH64_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_DIR) \
	  $(BENCH_BUILD) $(BENCH_SOFT_BUILD)

# `make mpi`: Open MPI (installed first when missing, see DEPS) and
# build/thistle-search-mpi, the search over the processes of an MPI job.
# Once it is built, `make` keeps it built and `make test` runs its tests.
# A build directory configured before Open MPI was there has its failed
# search cached: it is dropped so that CMake looks again.
MPI_CONFIGURE = cmake -S . -B $(BUILD) -U 'MPI_*' -U 'MPIEXEC*' -DTHISTLE_MPI=ON

mpi: $(BUILD)/CMakeCache.txt
	$(DEPS) docs build test mpi
	$(MPI_CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# `make aarch64`: cross build of the program and the tests for 64-bit Arm
# Linux (g++-aarch64-linux-gnu, GoogleTest built from its sources) in
# build-aarch64; ext_t is SoftExtended there. `make test-aarch64` runs the
# tests under qemu-user, then the program on the shipped setup, whose output
# must be the recorded one byte for byte, and on the bench setups, whose
# output must be the native program's.
AARCH64_BUILD ?= build-aarch64
AARCH64_RUN = qemu-aarch64 -L /usr/aarch64-linux-gnu

aarch64:
	$(DEPS) docs aarch64
	cmake -S . -B $(AARCH64_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake $(CMAKE_FLAGS)
	cmake --build $(AARCH64_BUILD) -j $(JOBS)

test-aarch64: aarch64 $(BUILD)/CMakeCache.txt
	cd $(AARCH64_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)
	$(AARCH64_RUN) $(AARCH64_BUILD)/thistle-search --no-progress setup_voids.txt \
	  > $(AARCH64_BUILD)/default_setup.out
	cmp $(AARCH64_BUILD)/default_setup.out tests/golden/default_setup.txt
	@echo "aarch64: the shipped setup's output matches tests/golden/default_setup.txt"
	$(DEPS) build
	cmake --build $(BUILD) -j $(JOBS) --target thistle-search
	set -e; for f in bench/setups/*.txt; do \
	  out=$(AARCH64_BUILD)/$$(basename $$f .txt); \
	  ./$(BUILD)/thistle-search --no-progress $$f > $$out.native; \
	  $(AARCH64_RUN) $(AARCH64_BUILD)/thistle-search --no-progress $$f > $$out.out; \
	  cmp $$out.out $$out.native; \
	  echo "aarch64: $$f gives the native output"; \
	done

# Checking builds, each in its own directory, at -O2 with debug info and the
# usual floating-point flags.
#
# `make sanitize`: every test under AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-asan), then the parallel-search tests (ctest label
# parallel) under ThreadSanitizer (build-tsan). Any report fails the run.
# Tests labelled slow (long end-to-end runs, many times slower when
# instrumented) are left out; `make test` runs them. The labels are given
# in tests/CMakeLists.txt.
# The MPI program stays out of them: Open MPI's own allocations would be
# reported; its search is checked in-process by the distributed tests.
SAN_CMAKE = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DTHISTLE_MPI=OFF $(CMAKE_FLAGS)
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan

sanitize:
	$(DEPS) docs build test
	cmake -S . -B $(ASAN_BUILD) $(SAN_CMAKE) -DTHISTLE_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) -LE slow
	cmake -S . -B $(TSAN_BUILD) $(SAN_CMAKE) -DTHISTLE_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && $(SAN_ENV) ctest --output-on-failure --no-tests=error -j $(JOBS) -L parallel -LE slow

# `make fuzz`: builds the setup-reader fuzzer with clang (libFuzzer, ASan,
# UBSan) in build-fuzz and runs it for FUZZ_TIME seconds on a scratch copy of
# fuzz/corpus/setup plus a generated file with a line of about 1 MB (above
# the setup reader's line cap), under a 256 MB memory limit (the target
# itself also fails on any large allocation while the reader runs). ASan's quarantine of freed inputs is kept small so
# that the limit measures the reader rather than the instrumentation. Crashes, leaks, timeouts and
# out-of-memory inputs fail the run; the input is saved in
# build-fuzz/artifacts/.
# Then the checkpoint reader's fuzzer for CHECKPOINT_FUZZ_TIME seconds on a
# copy of fuzz/corpus/checkpoint: it must refuse with a message or accept
# only texts that it writes back the same. Its quarantine is kept small too:
# at ASan's default of 256 MB the quarantine alone could pass the limit
# after some hundred thousand runs, whatever the inputs.
# Then the reader of --report's results files for RESULTS_FUZZ_TIME seconds
# on a copy of fuzz/corpus/results: it must refuse naming a line, or read
# results that hold together.
FUZZ_TIME ?= 60
CHECKPOINT_FUZZ_TIME ?= 30
RESULTS_FUZZ_TIME ?= 30
FUZZ_DIR = build-fuzz
# $(call run_fuzzer,NAME,CORPUS,SECONDS,MAX_LEN): NAME_fuzzer for SECONDS on
# $(FUZZ_DIR)/CORPUS, inputs of up to MAX_LEN bytes, under the memory limit;
# what fails is saved in $(FUZZ_DIR)/artifacts/.
run_fuzzer = ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=1 \
  $(FUZZ_DIR)/fuzz/$(1)_fuzzer -max_total_time=$(3) -rss_limit_mb=256 \
  -max_len=$(4) -timeout=30 -print_final_stats=1 \
  -artifact_prefix=$(FUZZ_DIR)/artifacts/ $(FUZZ_DIR)/$(2)

fuzz:
	$(DEPS) build fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(SAN_CMAKE) -DTHISTLE_FUZZ=ON -DTHISTLE_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target setup_fuzzer checkpoint_fuzzer results_fuzzer
	rm -rf $(FUZZ_DIR)/corpus $(FUZZ_DIR)/artifacts
	mkdir -p $(FUZZ_DIR)/artifacts
	cp -R fuzz/corpus/setup $(FUZZ_DIR)/corpus
	{ printf '  7'; head -c 1000000 /dev/zero | tr '\0' ' '; printf 'x\n'; \
	  head -n 22 setup_voids.txt; } > $(FUZZ_DIR)/corpus/long_line.txt
	$(call run_fuzzer,setup,corpus,$(FUZZ_TIME),1048576)
	rm -rf $(FUZZ_DIR)/checkpoint-corpus
	cp -R fuzz/corpus/checkpoint $(FUZZ_DIR)/checkpoint-corpus
	$(call run_fuzzer,checkpoint,checkpoint-corpus,$(CHECKPOINT_FUZZ_TIME),4096)
	rm -rf $(FUZZ_DIR)/results-corpus
	cp -R fuzz/corpus/results $(FUZZ_DIR)/results-corpus
	$(call run_fuzzer,results,results-corpus,$(RESULTS_FUZZ_TIME),8192)

# `make bench`: a Release build with the benchmarks (THISTLE_BENCH) in
# build-bench, then the cost of one evaluation, reference against fast
# (bench/eval_bench, Google Benchmark), and whole-run figures of the reference,
# --jobs 1 and --jobs $(nproc) on the shipped setup and the setups in bench/setups/
# (bench/run_bench.sh; BENCH_RUNS runs per mode, default 3), then what
# checkpoints cost at their default interval on the shipped setup and the
# length-5 setup in bench/setups/wide/ (bench/checkpoint_cost.sh, --jobs
# $(nproc); the length-5 runs take minutes), then 3 MPI processes of 4
# threads against one process of 12 (bench/run_mpi_bench.sh, on the shipped
# setup and bench/mpi-setups/). Fails when the fast seasons or
# the runs disagree with the reference. BENCH_MODES picks some of the
# modes of bench/run_bench.sh.
# A second build, build-bench-soft, has THISTLE_SOFT_EXTENDED=ON: its
# --jobs 1 runs are a fourth mode of the whole runs (software extended
# arithmetic against the hardware long double).
BENCH_BUILD ?= build-bench
BENCH_SOFT_BUILD ?= build-bench-soft

.PHONY: bench
bench:
	$(DEPS) build bench mpi
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTHISTLE_BENCH=ON -DTHISTLE_TESTS=OFF -DTHISTLE_MPI=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target thistle-search thistle-search-mpi eval_bench search_run block_census
	cmake -S . -B $(BENCH_SOFT_BUILD) -DCMAKE_BUILD_TYPE=Release -DTHISTLE_BENCH=ON -DTHISTLE_TESTS=OFF \
	  -DTHISTLE_SOFT_EXTENDED=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_SOFT_BUILD) -j $(JOBS) --target search_run
	$(BENCH_BUILD)/bench/eval_bench
	BENCH_SOFT_BUILD=$(BENCH_SOFT_BUILD) bench/run_bench.sh $(BENCH_BUILD)
	bench/checkpoint_cost.sh $(BENCH_BUILD)
	bench/run_mpi_bench.sh $(BENCH_BUILD)

# `make bench-long`: length 6 on every core, measured once (about 40 minutes
# on 15 cores), with a checkpoint: a sitting that is stopped goes on from
# where it stood when `make bench-long` runs again (bench/run_long_bench.sh;
# BENCH_LONG_FRESH=1 starts over). Not part of `make bench`.
.PHONY: bench-long
bench-long:
	$(DEPS) build bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTHISTLE_BENCH=ON -DTHISTLE_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target thistle-search
	bench/run_long_bench.sh $(BENCH_BUILD)
