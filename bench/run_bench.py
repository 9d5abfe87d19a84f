#!/usr/bin/python3
"""End-to-end benchmark of lumitint and hfconvert against copy and decode floors.

Makes SIZE x SIZE hue, saturation and lightness planes in every input format once (in
BUILD/bench-data by default), then times, after a warm-up, several runs of each job
interleaved with its floor, and prints the medians, the ratios and the peak memory of each job:

  lumitint on P5, P2, Targa, Matlab   floor: cat of the three inputs into one file beside them
  lumitint on GIF, POT                floor: libgd decoding the largest of the three files alone
  lumitint on PNG                     floor: libspng decoding the largest of the three files alone
  lumitint on TIFF, uncompressed      floor: cat of the three inputs into one file beside them
  lumitint on TIFF, DEFLATE           floor: libtiff decoding the largest of the three files alone
  lumitint on SRTM tiles, R16 maps    floor: cat of the three inputs into one file beside them
  ImageMagick's HSL combination       on the P5 planes, when `convert` is ImageMagick
  libvips, HSV to sRGB                `vips colourspace` on a three-band HSV image of the same
                                      pixel count in its own .v format, on all processors
  hfconvert IN -> OUT, every pair     floor: cat of IN plus cat of OUT, each into a copy

  lumitint on TIFF in one-row strips    a 67 MB file of 8 x 4,194,304 pixels, 4,194,304 strips,
                                      as all three planes, on 1 and 16 threads: peak memory

and then the table of targets with a verdict for each. With --big, also raw PGM jobs at
16384 x 16384 and 32768 x 32768 (made a row at a time, a few GiB each) for time and peak memory.

No timing is asserted: the script fails only when a program fails (a --big job that fails,
for instance for want of memory, is reported and the script goes on).
Uses the Python standard library alone.
"""

import argparse
import array
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import time

FORMATS = [  # (label, ending): the inputs lumitint and hfconvert read
    ("P5 raw PGM", "pg8"),
    ("P2 plain PGM", "pgm"),
    ("Targa heightfield", "tga"),
    ("Matlab single", "mat"),
    ("GIF", "gif"),
    ("POT", "pot"),
    ("PNG 16-bit", "png"),
    ("TIFF 16-bit strips", "tif"),
    ("TIFF 16-bit DEFLATE strips", "z.tif"),
    ("SRTM height tile", "hgt"),
    ("R16 heightmap", "r16"),
]
# The SRTM planes hold thousandths of the others' values (make_bench_planes.cpp).
RANGES = {"hgt": ["0", "0.001", "0", "0.001", "0", "0.001"]}
OUTPUTS = ["pg8", "pgm", "tga", "mat", "gif", "pot", "png", "tif", "oct", "hgt", "r16"]
TARGETS = {"pg8": 1.5, "pgm": 2.0, "tga": 1.5, "mat": 1.5, "gif": 1.3, "pot": 1.3, "png": 1.3,
           "tif": 1.5, "z.tif": 1.3, "hgt": 1.5, "r16": 1.5}
PLANES = ["hue", "sat", "lum"]
# hfconvert's streamed formats between which it has a target.
STREAMED = ["pg8", "tga", "mat", "hgt", "r16"]
# The formats whose peak memory has a fixed target: every streamed one.
MEMORY_BOUND = STREAMED + ["tif", "z.tif"]
MEMORY_TARGET = 32 * 1024 * 1024
# A streamed TIFF's memory does not grow with the thread count or the number of strips.
STRIPS_SHAPE = (8, 4194304)  # width, height: one strip per row
STRIPS_THREADS = [1, 16]
STRIPS_MEMORY_TARGET = 128 * 1024 * 1024
MAGICK_TARGET = 30.0  # lumitint at least this many times faster than ImageMagick
VIPS_TARGET = 3.0  # and than libvips
HFCONVERT_TARGET = 1.5  # between raw PGM, Targa, Matlab, SRTM tiles and R16 heightmaps
OCTAVE_TARGET = 3.0  # to Octave text
BIG_SIZES = [16384, 32768]


class JobFailed(Exception):
    pass


def run(cmd, cwd, stdout_path=None, memory_limit=None):
    """Runs cmd; returns (seconds, peak resident bytes of the child). A failing program ends
    the script, or raises JobFailed when memory_limit (an address-space limit in bytes for the
    child) is given."""
    # The clock starts before the output is opened: a copy into a file that exists pays for
    # freeing its old pages at the truncation, as a program replacing its output pays for it.
    start = time.perf_counter()
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    limit = None
    if memory_limit is not None:
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
    try:
        try:
            child = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.PIPE, preexec_fn=limit)
        except OSError as error:
            if memory_limit is None:
                raise
            raise JobFailed("could not start: %s" % error)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        err = child.stderr.read().decode(errors="replace")
        child.stderr.close()
        child.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdout_path:
            out.close()
    if child.returncode != 0:
        text = "%s failed with status %d\n%s" % (" ".join(cmd), child.returncode, err)
        if memory_limit is not None:
            raise JobFailed("status %d: %s" % (child.returncode,
                                               (err.strip().splitlines() or [""])[-1]))
        sys.exit("benchmark: " + text)
    return seconds, usage.ru_maxrss * 1024


def measure(cases, cwd, runs, warmup, memory_limit=None):
    """Runs every case of the list once per round, in turn; returns per case the list of
    (seconds, peak bytes) of the rounds after the warm-up."""
    results = [[] for _ in cases]
    for round_ in range(warmup + runs):
        for i, case in enumerate(cases):
            seconds, peak = 0.0, 0
            for cmd, stdout_path in case:
                s, p = run(cmd, cwd, stdout_path, memory_limit)
                seconds += s
                peak = max(peak, p)
            if round_ >= warmup:
                results[i].append((seconds, peak))
    return results


def median_seconds(samples):
    return statistics.median(s for s, _ in samples)


def is_imagemagick(convert):
    try:
        out = subprocess.run([convert, "-version"], capture_output=True, timeout=20).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    return b"ImageMagick" in out


def ms(seconds):
    return "%.1f" % (seconds * 1000)


def mib(size):
    return "%.1f MiB" % (size / 1024 / 1024)


def thread_count():
    """The thread count lumitint uses: LUMITINT_THREADS when it is a count from 1 to 1024,
    else the processors this process may run on."""
    text = os.environ.get("LUMITINT_THREADS", "")
    if text.isdigit() and text.isascii() and 1 <= int(text) <= 1024:
        return int(text), "LUMITINT_THREADS"
    return len(os.sched_getaffinity(0)), "processors available"


def available_memory():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def folder_bytes(folder):
    total = 0
    for base, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.path.getsize(os.path.join(base, name))
            except OSError:
                pass
    return total


def pgm_pixels(path):
    """The sample bytes of a raw PGM file that make_bench_planes wrote ("P5\nW H\n255\n")."""
    with open(path, "rb") as f:
        data = f.read()
    end = 0
    for _ in range(3):
        end = data.index(b"\n", end) + 1
    return data[end:]


def make_vips_input(data, size, vips):
    """hsv.v: the P5 planes as one three-band uchar image taken as HSV, in libvips's format."""
    target = os.path.join(data, "hsv.v")
    if os.path.exists(target):
        return target
    planes = [pgm_pixels(os.path.join(data, p + ".pg8")) for p in PLANES]
    pixels = bytearray(3 * len(planes[0]))
    for k in range(3):
        pixels[k::3] = planes[k]
    ppm = os.path.join(data, "hsv.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (size, size))
        f.write(pixels)
    subprocess.run([vips, "copy", ppm, target, "--interpretation", "hsv"], check=True)
    os.remove(ppm)
    return target


def make_row_strips_tiff(path, width, height):
    """A classic little-endian TIFF of 8-bit samples (x * 37 + y) % 256 in strips of one row,
    its strip table stored as LONG values after the directory."""
    tags = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1),
            (262, 3, 1, 1), (273, 4, height, None), (277, 3, 1, 1), (278, 4, 1, 1),
            (279, 4, height, None)]
    table_at = 8 + 2 + 12 * len(tags) + 4
    counts_at = table_at + 4 * height
    data_at = counts_at + 4 * height
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<IH", 8, len(tags)))
        for tag, kind, count, value in tags:
            if tag == 273:
                value = table_at
            elif tag == 279:
                value = counts_at
            f.write(struct.pack("<HHII", tag, kind, count, value))
        f.write(struct.pack("<I", 0))
        # A run of rows at a time: the script stays small, and so does every job it forks
        # (a child's peak memory counts the parent's pages until it runs its program).
        step = 65536
        for y in range(0, height, step):
            n = min(step, height - y)
            f.write(array.array("I", range(data_at + y * width, data_at + (y + n) * width,
                                           width)).tobytes())
        for y in range(0, height, step):
            f.write(array.array("I", [width]).tobytes() * min(step, height - y))
        rows = bytes((x * 37 + y) % 256 for y in range(256) for x in range(width))
        for y in range(0, height, step):
            f.write(rows * (min(step, height - y) // 256))


def verdict(met):
    return "met" if met else "missed"


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            memory = ", %.1f GiB memory" % (kib / 1024 / 1024)
    except (OSError, ValueError, IndexError):
        pass
    return "%d processors (%s)%s" % (os.cpu_count() or 0, model, memory)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(root, "build"),
                        help="the CMake build folder, configured with -DLUMITINT_BENCH=ON")
    parser.add_argument("--data", help="folder for the generated planes (BUILD/bench-data)")
    parser.add_argument("--size", type=int, default=4096, help="planes are SIZE x SIZE")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each case")
    parser.add_argument("--warmup", type=int, default=1, help="untimed runs first")
    parser.add_argument("--no-hfconvert", action="store_true", help="skip the hfconvert pairs")
    parser.add_argument("--big", action="store_true",
                        help="also raw PGM jobs at %s square (several GiB of data)"
                        % " and ".join(str(n) for n in BIG_SIZES))
    parser.add_argument("--convert", default=shutil.which("convert") or "convert",
                        help="ImageMagick's convert, timed when it is ImageMagick")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    data = os.path.abspath(args.data or os.path.join(build, "bench-data"))
    lumitint = os.path.join(build, "src", "converter", "lumitint")
    hfconvert = os.path.join(build, "src", "converter", "hfconvert")
    make_planes = os.path.join(build, "bench", "make_bench_planes")
    gd_decode = os.path.join(build, "bench", "gd_decode")
    spng_decode = os.path.join(build, "bench", "spng_decode")
    tiff_decode = os.path.join(build, "bench", "tiff_decode")
    for program in (lumitint, hfconvert, make_planes, gd_decode, spng_decode, tiff_decode):
        if not os.access(program, os.X_OK):
            sys.exit("benchmark: %s is missing; build with -DLUMITINT_BENCH=ON" % program)

    os.makedirs(data, exist_ok=True)
    stamp = os.path.join(data, "planes-%d" % args.size)
    planes = [os.path.join(data, "%s.%s" % (p, e)) for p in PLANES for _, e in FORMATS]
    if not os.path.exists(stamp) or not all(os.path.exists(p) for p in planes):
        for name in os.listdir(data):
            if os.path.isfile(os.path.join(data, name)):
                os.remove(os.path.join(data, name))
        print("Making %d x %d planes in %s ..." % (args.size, args.size, data), flush=True)
        subprocess.run([make_planes, str(args.size), data], check=True)
        open(stamp, "w").close()

    pixels = args.size * args.size
    threads, threads_from = thread_count()
    floor_out = os.path.join(data, "floor.out")
    targets = []  # (job, measured, floor, target, verdict)
    print("lumitint, %d x %d, three planes; medians of %d runs after %d warm-up; %s; "
          "lumitint on %d threads (%s)"
          % (args.size, args.size, args.runs, args.warmup, machine(), threads, threads_from))
    if args.size != 4096:
        print("The targets are set at 4096 x 4096; at this size the verdicts are only a guide.")
    print()
    print("| input | floor | floor ms | lumitint ms | ratio | target | peak memory |")
    print("|---|---|---:|---:|---:|---:|---:|")
    lumitint_ms = {}
    for label, ending in FORMATS:
        inputs = ["%s.%s" % (p, ending) for p in PLANES]
        if ending in ("gif", "pot"):
            largest = max(inputs, key=lambda n: os.path.getsize(os.path.join(data, n)))
            floor_name = "libgd decode of %s" % largest
            floor = [([gd_decode, largest], None)]
        elif ending == "png":
            largest = max(inputs, key=lambda n: os.path.getsize(os.path.join(data, n)))
            floor_name = "libspng decode of %s" % largest
            floor = [([spng_decode, largest], None)]
        elif ending == "z.tif":
            largest = max(inputs, key=lambda n: os.path.getsize(os.path.join(data, n)))
            floor_name = "libtiff decode of %s" % largest
            floor = [([tiff_decode, largest], None)]
        else:
            floor_name = "cat"
            floor = [(["cat"] + inputs, floor_out)]
        subject = [([lumitint] + inputs + RANGES.get(ending, []), None)]
        floor_r, subject_r = measure([floor, subject], data, args.runs, args.warmup)
        f, s = median_seconds(floor_r), median_seconds(subject_r)
        lumitint_ms[ending] = s
        peak = max(p for _, p in subject_r)
        print("| %s | %s | %s | %s | %.2f | %.1f | %s |"
              % (label, floor_name, ms(f), ms(s), s / f, TARGETS[ending], mib(peak)), flush=True)
        targets.append(("lumitint, %s planes" % label, "%s ms = %.2f x" % (ms(s), s / f),
                        "%s %s ms" % (floor_name, ms(f)), "<= %.1f x" % TARGETS[ending],
                        verdict(s / f <= TARGETS[ending])))
        if ending in MEMORY_BOUND:
            targets.append(("peak memory, lumitint, %s, %d square" % (label, args.size),
                            mib(peak), "", "<= 32 MiB", verdict(peak <= MEMORY_TARGET)))

    # --stretch reads each streamed plane twice, a block at a time: the memory target holds.
    # (Before the comparisons below, whose data make this process larger: a child's peak counts
    # its parent's memory until it starts its program.)
    print()
    print("--stretch on the streamed formats, as the ratio to the same job without it:")
    print()
    print("| job | without ms | with ms | ratio | peak memory |")
    print("|---|---:|---:|---:|---:|")
    stretch_planes = ["hue.pg8", "sat.tga", "lum.mat"]
    for label, plain in (("lumitint --stretch, raw PGM, Targa, Matlab planes",
                          [lumitint] + stretch_planes),
                         ("hfconvert --stretch, raw PGM to Targa",
                          [hfconvert, "hue.pg8", "out-stretch.tga"])):
        stretched = plain[:1] + ["--stretch"] + plain[1:]
        plain_r, stretched_r = measure([[(plain, None)], [(stretched, None)]], data, args.runs,
                                       args.warmup)
        p, s = median_seconds(plain_r), median_seconds(stretched_r)
        peak = max(q for _, q in stretched_r)
        print("| %s | %s | %s | %.2f | %s |" % (label, ms(p), ms(s), s / p, mib(peak)),
              flush=True)
        targets.append(("peak memory, %s, %d square" % (label, args.size), mib(peak), "",
                        "<= 32 MiB", verdict(peak <= MEMORY_TARGET)))

    print()
    strips = os.path.join(data, "row-strips.tif")
    if not os.path.exists(strips):
        make_row_strips_tiff(strips, *STRIPS_SHAPE)
    for n in STRIPS_THREADS:
        job = [(["env", "LUMITINT_THREADS=%d" % n, lumitint] + [strips] * 3 +
                ["-o", "row-strips.ppm"], None)]
        (subject_r,) = measure([job], data, 1, 1)
        peak = max(p for _, p in subject_r)
        print("TIFF of %d x %d in one-row strips as the three planes, on %d threads: %s ms, "
              "peak memory %s." % (STRIPS_SHAPE + (n, ms(median_seconds(subject_r)), mib(peak))))
        targets.append(("peak memory, lumitint, TIFF in %d one-row strips, %d threads"
                        % (STRIPS_SHAPE[1], n), mib(peak), "", "<= 128 MiB",
                        verdict(peak <= STRIPS_MEMORY_TARGET)))
    os.remove(os.path.join(data, "row-strips.ppm"))

    print()
    if is_imagemagick(args.convert):
        inputs = ["%s.pg8" % p for p in PLANES]
        magick = [([args.convert] + inputs + ["-set", "colorspace", "HSL", "-combine",
                                               "-colorspace", "sRGB", "-type", "TrueColor",
                                               "magick.tga"], None)]
        subject = [([lumitint] + inputs, None)]
        magick_r, subject_r = measure([magick, subject], data, args.runs, args.warmup)
        m, s = median_seconds(magick_r), median_seconds(subject_r)
        print("ImageMagick's HSL combination of the P5 planes (convert %s): %s ms; lumitint "
              "%s ms; lumitint %.1f x faster." % (" ".join(magick[0][0][1:]), ms(m), ms(s), m / s))
        targets.append(("against ImageMagick's HSL combine, raw PGM",
                        "%.1f x faster (%s ms against %s ms)" % (m / s, ms(s), ms(m)), "",
                        ">= %.0f x faster" % MAGICK_TARGET, verdict(m / s >= MAGICK_TARGET)))
    else:
        print("ImageMagick's convert was not found: no comparison with it.")
        targets.append(("against ImageMagick's HSL combine, raw PGM", "not run", "",
                        ">= %.0f x faster" % MAGICK_TARGET, "not run"))

    vips = shutil.which("vips")
    if vips:
        source = make_vips_input(data, args.size, vips)
        converted = os.path.join(data, "vips-out.v")
        job = [([vips, "colourspace", source, converted, "srgb"], None)]
        subject = [([lumitint] + ["%s.pg8" % p for p in PLANES], None)]
        vips_r, subject_r = measure([job, subject], data, args.runs, args.warmup)
        v, s = median_seconds(vips_r), median_seconds(subject_r)
        print("libvips, vips colourspace hsv.v vips-out.v srgb (%d pixels, on all processors): "
              "%s ms; lumitint on the P5 planes %s ms; lumitint %.1f x faster."
              % (pixels, ms(v), ms(s), v / s))
        targets.append(("against libvips, HSV to sRGB from its own format",
                        "%.1f x faster (%s ms against %s ms)" % (v / s, ms(s), ms(v)), "",
                        ">= %.0f x faster" % VIPS_TARGET, verdict(v / s >= VIPS_TARGET)))
    else:
        print("libvips's vips was not found (Debian libvips-tools): no comparison with it.")
        targets.append(("against libvips, HSV to sRGB from its own format", "not run", "",
                        ">= %.0f x faster" % VIPS_TARGET, "not run"))

    if not args.no_hfconvert:
        print()
        print("hfconvert IN OUT on the hue plane, as the ratio of its median time to its floor, "
              "cat of IN plus cat of OUT:")
        print()
        print("| in \\ out | " + " | ".join(OUTPUTS) + " |")
        print("|---|" + "---:|" * len(OUTPUTS))
        between, to_octave, headerless_memory = [], [], []
        for label, ending in FORMATS:
            source = "hue." + ending
            cells = []
            for out in OUTPUTS:
                target = "out." + out
                # The output must exist for its copy floor: one conversion first.
                run([hfconvert, source, target], data)
                floor = [(["cat", source], floor_out), (["cat", target], floor_out + "2")]
                subject = [([hfconvert, source, target], None)]
                floor_r, subject_r = measure([floor, subject], data, args.runs, args.warmup)
                ratio = median_seconds(subject_r) / median_seconds(floor_r)
                cells.append("%.2f" % ratio)
                if (ending in ("hgt", "r16") or out in ("hgt", "r16")) and \
                        ending in STREAMED and out in ("pg8", "tga", "hgt", "r16"):
                    peak = max(p for _, p in subject_r)
                    headerless_memory.append((peak, "%s -> %s" % (ending, out)))
                if ending in STREAMED and out in STREAMED:
                    between.append((ratio, "%s -> %s" % (ending, out)))
                if out == "oct" and ending in ("pg8", "pgm", "tga", "mat"):
                    to_octave.append((ratio, "%s -> oct" % ending))
            print("| %s | %s |" % (ending, " | ".join(cells)), flush=True)
        worst = max(between)
        targets.append(("hfconvert between raw PGM, Targa heightfield, Matlab, SRTM tile and R16",
                        "worst %.2f x (%s)" % worst, "cat in + cat out",
                        "<= %.1f x" % HFCONVERT_TARGET, verdict(worst[0] <= HFCONVERT_TARGET)))
        worst = max(headerless_memory)
        targets.append(("peak memory, hfconvert streaming SRTM and R16 files, %d square"
                        % args.size, "worst %s (%s)" % (mib(worst[0]), worst[1]), "",
                        "<= 32 MiB", verdict(worst[0] <= MEMORY_TARGET)))
        worst = max(to_octave)
        targets.append(("hfconvert to Octave text (from P5, P2, Targa, Matlab)",
                        "worst %.2f x (%s)" % worst, "cat in + cat out",
                        "<= %.1f x" % OCTAVE_TARGET, verdict(worst[0] <= OCTAVE_TARGET)))

    if args.big:
        print()
        print("Large raw PGM jobs, one run each after a copy floor, under an address-space limit "
              "of most of the memory available:")
        print()
        print("| size | cat ms | lumitint ms | ratio | peak memory |")
        print("|---|---:|---:|---:|---:|")
        for size in BIG_SIZES:
            folder = os.path.join(data, "big-%d" % size)
            os.makedirs(folder, exist_ok=True)
            big_stamp = os.path.join(folder, "planes")
            if not os.path.exists(big_stamp):
                print("(making %d x %d raw PGM planes in %s ...)" % (size, size, folder),
                      flush=True)
                subprocess.run([make_planes, str(size), folder, "raw"], check=True)
                open(big_stamp, "w").close()
            inputs = ["%s.pg8" % p for p in PLANES]
            available = available_memory()
            limit = int(available * 0.8) if available else None
            label = "peak memory, lumitint, P5 raw PGM, %d square" % size
            try:
                floor_r, subject_r = measure([[(["cat"] + inputs, os.path.join(folder, "floor.out"))],
                                              [([lumitint] + inputs, None)]],
                                             folder, 1, 0, limit)
            except JobFailed as failure:
                print("| %d | | failed: %s | | |" % (size, failure), flush=True)
                targets.append((label, "failed: %s" % failure, "", "<= 32 MiB", "missed"))
                continue
            finally:
                for name in ("hsl.tga", "floor.out"):
                    if os.path.exists(os.path.join(folder, name)):
                        os.remove(os.path.join(folder, name))
            f, s = median_seconds(floor_r), median_seconds(subject_r)
            peak = max(p for _, p in subject_r)
            print("| %d | %s | %s | %.2f | %s |" % (size, ms(f), ms(s), s / f, mib(peak)),
                  flush=True)
            targets.append((label, "%s (%s ms, %.2f x cat)" % (mib(peak), ms(s), s / f), "",
                            "<= 32 MiB", verdict(peak <= MEMORY_TARGET)))
    else:
        for size in BIG_SIZES:
            targets.append(("peak memory, lumitint, P5 raw PGM, %d square" % size,
                            "not run (--big runs it)", "", "<= 32 MiB", "not run"))

    print()
    print("Targets (lumitint on %d threads; floors measured in this run):" % threads)
    print()
    print("| job | measured | floor | target | verdict |")
    print("|---|---|---|---|---|")
    for row in targets:
        print("| %s |" % " | ".join(row))
    print()
    print("Benchmark data: %s (%.1f GiB); remove it with: rm -rf %s"
          % (data, folder_bytes(data) / 1024 ** 3, data))


if __name__ == "__main__":
    main()
