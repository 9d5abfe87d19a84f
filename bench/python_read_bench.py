#!/usr/bin/python3
"""Peak memory of a read from Python: lumitint.read of a raster whose array is 1 GiB.

Makes a 16384 x 16384 16-bit raw PGM (512 MiB, a pattern in every sample) in BUILD/bench-data,
then, in a fresh interpreter with the module of BUILD/python, reads it with lumitint.read and
prints the array's size, the peak resident memory the read added (the interpreter and numpy
measured before it) and their ratio, with the read's time. The array owns the library's plane,
so the ratio should be near 1. No figure is asserted: the script fails only when the read does.
"""

import argparse
import os
import subprocess
import sys

SIDE = 16384

CHILD = r"""
import resource, sys, time
import numpy, lumitint
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
start = time.perf_counter()
r = lumitint.read(sys.argv[1])
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
v = r.values
assert v.shape == (%d, %d) and v.dtype == numpy.float32
last = ((%d * %d - 1) %% 65521) / 65535
assert abs(float(v[0, 1]) - 1 / 65535) < 1e-9 and abs(float(v[-1, -1]) - last) < 1e-6
print(v.nbytes, peak - before, seconds)
""" % (SIDE, SIDE, SIDE, SIDE)


def make_pgm(path):
    if os.path.exists(path) and os.path.getsize(path) > 2 * SIDE * SIDE:
        return
    import array
    with open(path + ".part", "wb") as f:
        f.write(b"P5 %d %d 65535\n" % (SIDE, SIDE))
        for y in range(SIDE):
            row = array.array("H", ((y * SIDE + x) % 65521 for x in range(SIDE)))
            row.byteswap()  # PGM samples are big-endian
            f.write(row.tobytes())
    os.replace(path + ".part", path)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default="build")
    args = p.parse_args()
    data = os.path.join(args.build, "bench-data")
    os.makedirs(data, exist_ok=True)
    path = os.path.join(data, "python_read_16384.pg8")
    make_pgm(path)
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    out = subprocess.run([sys.executable, "-c", CHILD, path], env=env, capture_output=True,
                         text=True)
    if out.returncode != 0:
        sys.stderr.write(out.stderr)
        sys.exit(1)
    nbytes, added, seconds = out.stdout.split()
    nbytes, added = int(nbytes), int(added)
    print("Python lumitint.read of a %d x %d raw PGM: array %.0f MiB, peak memory added "
          "%.0f MiB (%.3f x the array), %.2f s" % (SIDE, SIDE, nbytes / 2**20, added / 2**20,
                                                  added / nbytes, float(seconds)))


if __name__ == "__main__":
    main()
