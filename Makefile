# make demo   set up, build lumitint alone, and run it on the example planes (leaves hsl.png here)
# make test   set up, build everything, and run every test through CTest
# make bench  build and run the benchmarks: the micro benchmarks, then the table of
#             lumitint and hfconvert against their floors and the targets (BENCH_FLAGS, e.g.
#             --size 1024, or --big for the 16384 and 32768 raw PGM jobs); data in
#             $(BUILD)/bench-data; then the peak memory of a 1 GiB read from Python and
#             the shaded relief against gdaldem (bench/run_relief_bench.py)
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS
# make deb    set up, build the programs and the library, and make the Debian package
#             $(BUILD)/deb/lumitint_<version>_<arch>.deb with CPack
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
BENCH_FLAGS ?=

.PHONY: setup build demo test bench fuzz deb clean

setup:
	@./tools/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program: the tests stay configured but are built by `make test`.
demo: setup $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target lumitint
	$(BUILD)/src/converter/lumitint examples/hue.pgm examples/sat.pgm examples/lum.pgm -o hsl.png

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: setup
	@./tools/setup.sh libbenchmark-dev libvips-tools imagemagick
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DLUMITINT_BENCH=ON
	@cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/colour_bench
	$(BUILD)/bench/file_bench
	/usr/bin/python3 bench/run_bench.py --build $(BUILD) $(BENCH_FLAGS)
	/usr/bin/python3 bench/run_relief_bench.py --build $(BUILD) $(BENCH_FLAGS)
	@if [ -d $(BUILD)/python/lumitint ]; then /usr/bin/python3 bench/python_read_bench.py --build $(BUILD); fi

# libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer: clang and its runtimes.
fuzz:
	@./tools/setup.sh clang libclang-rt-dev
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLUMITINT_FUZZ=ON -DLUMITINT_TESTS=OFF $(CMAKE_FLAGS)
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

# Only what the package holds is built, not the tests.
deb: setup $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target deb
	@ls $(BUILD)/deb/*.deb

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) build-clang build-sanitize build-install hsl.tga hsl.png
