# Entry points. Every target installs what it needs first (scripts/setup.sh is idempotent).
.PHONY: setup configure build launcher run demo test test-clang bench clean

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

bench: build
	bash bench/run.sh $(BENCH_ARGS)

clean:
	rm -rf build build-debug build-clang
