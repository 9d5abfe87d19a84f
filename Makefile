# make demo   set up, build, and run lumitint on the example planes (leaves hsl.tga here)
# make test   set up, build, and run every test through CTest
# make bench  build and run the benchmarks: the micro benchmarks, then the table of
#             lumitint and hfconvert against their floors (BENCH_FLAGS, e.g. --size 1024)
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BENCH_FLAGS ?=

.PHONY: setup build demo test bench clean

setup:
	@./tools/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/src/converter/lumitint examples/hue.pgm examples/sat.pgm examples/lum.pgm

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: setup
	@./tools/setup.sh libbenchmark-dev
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DLUMITINT_BENCH=ON
	@cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/colour_bench
	$(BUILD)/bench/file_bench
	/usr/bin/python3 bench/run_bench.py --build $(BUILD) $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD) hsl.tga
