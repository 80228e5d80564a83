# Entry points. Every target installs what it needs first (scripts/setup.sh is idempotent).
.PHONY: setup build run demo test test-clang bench clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake --preset default
	cmake --build --preset default

run: build
	bash scripts/run-launcher.sh

demo: build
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
