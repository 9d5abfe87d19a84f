#!/usr/bin/python3
"""End-to-end benchmark of lumitint and hfconvert against copy and decode floors.

Makes SIZE x SIZE hue, saturation and lightness planes in every input format once (in
build/bench-data by default), then times, after a warm-up, several runs of each program
interleaved with its floor, and prints the medians, the ratio to the floor and the peak
memory of each lumitint run per pixel:

  lumitint on P5, P2, Targa, Matlab   floor: cat of the three inputs into one file beside them
  lumitint on GIF, POT                floor: libgd decoding the same three files (gd_decode)
  hfconvert IN -> OUT, every pair     floor: cat of IN plus cat of OUT, each into a copy
  ImageMagick's HSL combination       on the P5 and P2 planes, when `convert` is ImageMagick

No timing is asserted: the script fails only when a program fails.
Uses the Python standard library alone.
"""

import argparse
import os
import shutil
import statistics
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
]
OUTPUTS = ["pg8", "pgm", "tga", "mat", "gif", "pot", "oct"]
TARGETS = {"pg8": 2.0, "pgm": 4.0, "tga": 2.0, "mat": 2.0, "gif": 1.3, "pot": 1.3}
PLANES = ["hue", "sat", "lum"]


def run(cmd, cwd, stdout_path=None):
    """Runs cmd; returns (seconds, peak resident bytes of the child)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        child = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        err = child.stderr.read().decode(errors="replace")
        child.stderr.close()
        child.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdout_path:
            out.close()
    if child.returncode != 0:
        sys.exit("benchmark: %s failed with status %d\n%s" % (" ".join(cmd), child.returncode, err))
    return seconds, usage.ru_maxrss * 1024


def measure(cases, cwd, runs, warmup):
    """Runs every case of the list once per round, in turn; returns per case the list of
    (seconds, peak bytes) of the rounds after the warm-up."""
    results = [[] for _ in cases]
    for round_ in range(warmup + runs):
        for i, case in enumerate(cases):
            seconds, peak = 0.0, 0
            for cmd, stdout_path in case:
                s, p = run(cmd, cwd, stdout_path)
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
    parser.add_argument("--convert", default=shutil.which("convert") or "convert",
                        help="ImageMagick's convert, timed when it is ImageMagick")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    data = os.path.abspath(args.data or os.path.join(build, "bench-data"))
    lumitint = os.path.join(build, "src", "converter", "lumitint")
    hfconvert = os.path.join(build, "src", "converter", "hfconvert")
    make_planes = os.path.join(build, "bench", "make_bench_planes")
    gd_decode = os.path.join(build, "bench", "gd_decode")
    for program in (lumitint, hfconvert, make_planes, gd_decode):
        if not os.access(program, os.X_OK):
            sys.exit("benchmark: %s is missing; build with -DLUMITINT_BENCH=ON" % program)

    os.makedirs(data, exist_ok=True)
    stamp = os.path.join(data, "planes-%d" % args.size)
    if not os.path.exists(stamp):
        for name in os.listdir(data):
            os.remove(os.path.join(data, name))
        print("Making %d x %d planes in %s ..." % (args.size, args.size, data), flush=True)
        subprocess.run([make_planes, str(args.size), data], check=True)
        open(stamp, "w").close()

    pixels = args.size * args.size
    floor_out = os.path.join(data, "floor.out")
    print("lumitint, %d x %d, three planes; medians of %d runs after %d warm-up; %s"
          % (args.size, args.size, args.runs, args.warmup, machine()))
    print()
    print("| input | floor | floor ms | lumitint ms | ratio | target | peak bytes/pixel |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for label, ending in FORMATS:
        inputs = ["%s.%s" % (p, ending) for p in PLANES]
        if ending in ("gif", "pot"):
            floor_name = "libgd decode"
            floor = [([gd_decode] + inputs, None)]
        else:
            floor_name = "cat"
            floor = [(["cat"] + inputs, floor_out)]
        subject = [([lumitint] + inputs, None)]
        floor_r, subject_r = measure([floor, subject], data, args.runs, args.warmup)
        f, s = median_seconds(floor_r), median_seconds(subject_r)
        peak = max(p for _, p in subject_r)
        print("| %s | %s | %s | %s | %.2f | %.1f | %.2f |"
              % (label, floor_name, ms(f), ms(s), s / f, TARGETS[ending], peak / pixels),
              flush=True)
    print()
    print("Peak memory target: 15 bytes per pixel + 16 MiB = %.2f bytes per pixel at this size."
          % (15 + 16 * 1024 * 1024 / pixels))

    if is_imagemagick(args.convert):
        print()
        print("| ImageMagick HSL combination | ms | ratio to lumitint |")
        print("|---|---:|---:|")
        for label, ending in FORMATS[:2]:
            inputs = ["%s.%s" % (p, ending) for p in PLANES]
            magick = [([args.convert] + inputs + ["-set", "colorspace", "HSL", "-combine",
                                                   "-colorspace", "sRGB", "-type", "TrueColor",
                                                   "magick.tga"], None)]
            subject = [([lumitint] + inputs, None)]
            magick_r, subject_r = measure([magick, subject], data, args.runs, args.warmup)
            m, s = median_seconds(magick_r), median_seconds(subject_r)
            print("| %s | %s | %.1f |" % (label, ms(m), m / s), flush=True)

    if args.no_hfconvert:
        return
    print()
    print("hfconvert IN OUT on the hue plane; floor: cat of IN plus cat of OUT; target 3 x")
    print()
    print("| in \\ out | " + " | ".join(OUTPUTS) + " |")
    print("|---|" + "---:|" * len(OUTPUTS))
    worst = 0.0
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
            worst = max(worst, ratio)
            cells.append("%.2f" % ratio)
        print("| %s | %s |" % (ending, " | ".join(cells)), flush=True)
    print()
    print("Ratios of hfconvert's median time to its floor's; the largest is %.2f." % worst)


if __name__ == "__main__":
    main()
