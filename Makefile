# Entry points. Every target installs what it needs first (scripts/setup.sh is idempotent).
.PHONY: setup configure build launcher run demo test test-clang test-debug format check-format bench clean

setup:
	@bash scripts/setup.sh

configure: setup
	cmake --preset default

build: configure
	cmake --build --preset default

# What run and demo start: the launcher alone (the demo world is node and javac), not the tests
# and benchmarks.
launcher: configure
	cmake --build --preset default --target telvar-launcher

run: launcher
	bash scripts/run-launcher.sh

demo: launcher
	bash scripts/demo.sh

test: build
	ctest --preset default

# The core and its tests built with clang as well, in build-clang (no shell).
test-clang: setup
	cmake --preset clang
	cmake --build --preset clang
	ctest --preset clang

# The core's tests under AddressSanitizer and UBSan, in build-debug (no shell, no benchmarks).
test-debug: setup
	cmake --preset debug -DTELVAR_BUILD_SHELL=OFF -DTELVAR_BUILD_BENCH=OFF
	cmake --build --preset debug --target telvar_tests
	ctest --preset debug

# clang-format for the C++, prettier for the page's scripts and styles and the node tests.
format: setup
	bash scripts/format.sh

check-format: setup
	bash scripts/check-format.sh

bench: build
	bash bench/run.sh $(BENCH_ARGS)

clean:
	rm -rf build build-debug build-clang
