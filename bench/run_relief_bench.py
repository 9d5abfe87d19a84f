#!/usr/bin/python3
"""Benchmark of the shaded relief against gdaldem on the same machine in the same run.

Makes elevation rasters (DEMs) with make_bench_dem: Float32 at 4096 x 4096 and 16384 x 16384
and Int16 at both sizes (--size N: N alone; --big adds Float32 at 32768 x 32768), then times,
after a warm-up, each job beside its comparison (gdaldem's once, at 16384 square) and prints the medians,
the ratios and the peak memory:

  lumitint --relief DEM -o relief.tga     against gdaldem hillshade + gdaldem color-relief +
                                          GDAL's hsv_merge.py, and against the copy floor:
                                          cat of the DEM plus a file of the picture's size
  lumitint --relief DEM --colours FILE --blend hsv -o relief.tga
                                          the same picture as the gdaldem pipeline's, timed too
  hfconvert --hillshade DEM hs.pg8        against gdaldem hillshade DEM hs.tif

and then the table of targets with a verdict for each. No timing is asserted: the script fails
only when a program fails. Uses the Python standard library alone (and run_bench's helpers).
"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (its run, measure and formatting helpers)

HSV_MERGE = ["/usr/lib/python3/dist-packages/osgeo_utils/samples/hsv_merge.py",
             "/usr/share/doc/python3-gdal/examples/hsv_merge.py"]
COLOURS = "0% 30 80 150\n20% 60 150 70\n50% 200 190 110\n80% 140 90 60\n100% 250 250 250\n"
PIPELINE_TARGET = 25.0  # lumitint --relief at least this many times faster than gdaldem's pipeline
FLOOR_TARGET = 2.0  # and at most this many times its copy floor
HILLSHADE_TARGET = 5.0  # hfconvert --hillshade against gdaldem hillshade
MEMORY_TARGET = 48 * 1024 * 1024  # at 16384 square and above


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--data", help="folder for the DEMs (BUILD/bench-data/relief)")
    parser.add_argument("--size", type=int, help="one size only, instead of 4096 and 16384")
    parser.add_argument("--runs", type=int, default=3,
                        help="timed runs of each job (of gdaldem's only below 16384 square)")
    parser.add_argument("--big", action="store_true", help="also Float32 at 32768 square")
    args, _ = parser.parse_known_args()

    build = os.path.abspath(args.build)
    data = os.path.abspath(args.data or os.path.join(build, "bench-data", "relief"))
    lumitint = os.path.join(build, "src", "converter", "lumitint")
    hfconvert = os.path.join(build, "src", "converter", "hfconvert")
    make_dem = os.path.join(build, "bench", "make_bench_dem")
    for program in (lumitint, hfconvert, make_dem):
        if not os.access(program, os.X_OK):
            sys.exit("relief benchmark: %s is missing; build with -DLUMITINT_BENCH=ON" % program)
    gdaldem = shutil.which("gdaldem")
    merge = next((p for p in HSV_MERGE if os.path.exists(p)), None)
    os.makedirs(data, exist_ok=True)
    colours = os.path.join(data, "colours.txt")
    with open(colours, "w") as f:
        f.write(COLOURS)

    sizes = [args.size] if args.size else [4096, 16384]
    dems = [(s, t) for s in sizes for t in ("float32", "int16")]
    if args.big:
        dems.append((32768, "float32"))
    threads, threads_from = run_bench.thread_count()
    print("Shaded relief against gdaldem; %s; lumitint on %d threads (%s)"
          % (run_bench.machine(), threads, threads_from))
    if not gdaldem or not merge:
        print("gdaldem or hsv_merge.py was not found (Debian gdal-bin, python3-gdal): "
              "no comparison with them.")
    if args.size and args.size < 4096:
        print("The targets are set at 4096 x 4096 and above; at this size the verdicts are only "
              "a guide.")
    print()
    print("| DEM | copy floor ms | lumitint ms | x floor | gdaldem pipeline ms | x faster | "
          "lumitint --colours hsv ms | hfconvert --hillshade ms | gdaldem hillshade ms | "
          "x faster | peak memory lumitint / hfconvert / gdaldem |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    targets = []
    for size, kind in dems:
        dem = os.path.join(data, "dem-%d-%s.tif" % (size, kind))
        if not os.path.exists(dem):
            print("(making %s ...)" % dem, flush=True)
            run_bench.run([make_dem, str(size), kind, dem + ".part"], data)
            os.rename(dem + ".part", dem)
        picture = 18 + 3 * size * size
        # gdaldem's runs at 16384 square take a minute: one each, without a warm-up there.
        gdal_runs, gdal_warmup = (args.runs, 1) if size < 16384 else (1, 0)
        floor = [(["cat", dem], os.path.join(data, "floor.out")),
                 (["head", "-c", str(picture), "/dev/zero"], os.path.join(data, "floor.pic"))]
        relief = [([lumitint, "--relief", dem, "-o", "relief.tga"], None)]
        coloured = [([lumitint, "--relief", dem, "--colours", colours, "--blend", "hsv",
                      "-o", "relief.tga"], None)]
        hillshade = [([hfconvert, "--hillshade", dem, "hs.pg8"], None)]
        cases = [floor, relief, coloured, hillshade]
        results = run_bench.measure(cases, data, args.runs, 1)
        with_gdal = gdaldem and merge and size <= 16384
        if with_gdal:
            pipeline = [([gdaldem, "hillshade", "-q", dem, "g-hs.tif"], None),
                        ([gdaldem, "color-relief", "-q", dem, colours, "g-cr.tif"], None),
                        (["/usr/bin/python3", merge, "-q", "g-cr.tif", "g-hs.tif", "g-m.tif"],
                         None)]
            gdal_hs = [([gdaldem, "hillshade", "-q", dem, "g-hs.tif"], None)]
            results += run_bench.measure([pipeline, gdal_hs], data, gdal_runs, gdal_warmup)
        med = [run_bench.median_seconds(r) for r in results]
        peak = [max(p for _, p in r) for r in results]
        f, lt, ltc, hs = med[:4]
        label = "%d %s" % (size, kind)
        if with_gdal:
            pipe, ghs = med[4], med[5]
            print("| %s | %s | %s | %.2f | %s | %.1f | %s | %s | %s | %.1f | %s / %s / %s |"
                  % (label, run_bench.ms(f), run_bench.ms(lt), lt / f, run_bench.ms(pipe),
                     pipe / lt, run_bench.ms(ltc), run_bench.ms(hs), run_bench.ms(ghs), ghs / hs,
                     run_bench.mib(peak[1]), run_bench.mib(peak[3]),
                     run_bench.mib(max(peak[4], peak[5]))), flush=True)
            targets.append(("lumitint --relief against the gdaldem pipeline, %s" % label,
                            "%.1f x faster (%s ms against %s ms)"
                            % (pipe / lt, run_bench.ms(lt), run_bench.ms(pipe)),
                            ">= %.0f x" % PIPELINE_TARGET, run_bench.verdict(
                                pipe / lt >= PIPELINE_TARGET)))
            targets.append(("hfconvert --hillshade against gdaldem hillshade, %s" % label,
                            "%.1f x faster (%s ms against %s ms)"
                            % (ghs / hs, run_bench.ms(hs), run_bench.ms(ghs)),
                            ">= %.0f x" % HILLSHADE_TARGET,
                            run_bench.verdict(ghs / hs >= HILLSHADE_TARGET)))
        else:
            print("| %s | %s | %s | %.2f | | | %s | %s | | | %s / %s / |"
                  % (label, run_bench.ms(f), run_bench.ms(lt), lt / f, run_bench.ms(ltc),
                     run_bench.ms(hs), run_bench.mib(peak[1]), run_bench.mib(peak[3])),
                  flush=True)
        targets.append(("lumitint --relief against its copy floor, %s" % label,
                        "%.2f x (%s ms against %s ms)" % (lt / f, run_bench.ms(lt),
                                                          run_bench.ms(f)),
                        "<= %.0f x" % FLOOR_TARGET, run_bench.verdict(lt / f <= FLOOR_TARGET)))
        if size >= 16384:
            worst = max(peak[1], peak[2], peak[3])
            targets.append(("peak memory, lumitint --relief and hfconvert --hillshade, %s"
                            % label, run_bench.mib(worst), "<= 48 MiB",
                            run_bench.verdict(worst <= MEMORY_TARGET)))
        for name in ("relief.tga", "hs.pg8", "g-hs.tif", "g-cr.tif", "g-m.tif", "floor.out",
                     "floor.pic"):
            if os.path.exists(os.path.join(data, name)):
                os.remove(os.path.join(data, name))

    print()
    print("Targets (measured in this run):")
    print()
    print("| job | measured | target | verdict |")
    print("|---|---|---|---|")
    for row in targets:
        print("| %s |" % " | ".join(row))
    print()
    print("DEMs: %s (%.1f GiB); remove them with: rm -rf %s"
          % (data, run_bench.folder_bytes(data) / 1024 ** 3, data))


if __name__ == "__main__":
    main()
