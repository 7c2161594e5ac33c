# make run   : install what is missing, build, start Solvane
# make test  : install what is missing, build (Debug, ASan+UBSan), run every test
# make bench : Release build of the benchmarks, then run them
# make fuzz  : clang libFuzzer build of the parser fuzz targets, then a short run of each
#              (seeded from fuzz/corpus/<target> where that folder exists)

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
ifeq ($(CI),true)
WERROR := ON
else
WERROR ?= OFF
endif

CMAKE_COMMON := -G Ninja -Wno-dev -DSOLVANE_WERROR=$(WERROR)

.PHONY: install run test build-debug build-core build-release bench fuzz clean

install:
	@scripts/install.sh

build-release: install
	@cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DSOLVANE_BUILD_TESTS=OFF >/dev/null
	@cmake --build build/release --target solvane -j$(JOBS)

run: build-release
	./build/release/solvane

build-debug: install
	@cmake -S . -B build/debug $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DSOLVANE_SANITIZE=ON -DSOLVANE_SHARED_LIBS=ON >/dev/null
	@cmake --build build/debug -j$(JOBS)

# The core and the tests' support code alone, configured without Qt Gui: shows the core needs no
# desktop. make test shows the same from build/debug (the test core_needs_no_desktop reads what
# the core's objects include and what its library needs), which costs no second build.
build-core: install
	@cmake -S . -B build/core $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DSOLVANE_CORE_ONLY=ON -DSOLVANE_SHARED_LIBS=ON >/dev/null
	@cmake --build build/core -j$(JOBS) --target solvane_core test_support

# A test that fails is run once more before it counts: LeakSanitizer's tracer now and then crashes
# at a program's exit, after every check has passed. A test that fails twice fails the run.
test: build-debug
	@cd build/debug && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600 -j$(JOBS) --repeat until-pass:2

bench: install
	@cmake -S . -B build/bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DSOLVANE_BUILD_TESTS=OFF -DSOLVANE_BUILD_BENCH=ON >/dev/null
	@cmake --build build/bench -j$(JOBS)
	@for b in $$(find build/bench/bench -maxdepth 1 -type f -executable -name "bench_*"); do QT_QPA_PLATFORM=offscreen "$$b" || exit 1; done

# The whole-answer view keeps caches and threads across inputs, so its leaks are looked for at exit
# (and in its replay under make test), not after every input, which would stall it.
fuzz: install
	@CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_BUILD_TESTS=OFF -DSOLVANE_BUILD_FUZZ=ON >/dev/null
	@cmake --build build/fuzz -j$(JOBS)
	@for f in $$(find build/fuzz/fuzz -maxdepth 1 -type f -executable -name "fuzz_*"); do n=$$(basename $$f); mkdir -p build/fuzz/corpus/$$n; \
	  seeds=$$(case $$n in fuzz_markdown_view) echo tests/fixtures/answers tests/fixtures/markdown;; esac); \
	  opts=$$(case $$n in fuzz_markdown_view) echo -detect_leaks=0;; esac); \
	  QT_QPA_PLATFORM=offscreen "$$f" -max_total_time=$(FUZZ_SECONDS) $$opts build/fuzz/corpus/$$n $$(test -d fuzz/corpus/$$n && echo fuzz/corpus/$$n) $$seeds || exit 1; done

clean:
	rm -rf build
