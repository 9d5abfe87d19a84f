"""Writes and reads Matlab level-4 files with SciPy, for the Matlab interoperability tests.

  scipy_matlab.py write PATH DTYPE ROWS COLUMNS V...
      saves one ROWS x COLUMNS matrix named "topo" with scipy.io.savemat(format='4'); DTYPE is
      float64 or float32 and the values, given row after row, are hexadecimal floats
      (float.hex) so that they arrive unrounded.
  scipy_matlab.py read PATH
      loads PATH with scipy.io.loadmat and prints, for every matrix, a line
      "NAME DTYPE ROWS COLUMNS" and then one line per row of its values as float.hex of each
      value (a single widened exactly to a double).
"""

import sys

import numpy as np
import scipy.io


def write(path, dtype, rows, columns, values):
    data = np.array([float.fromhex(v) for v in values], dtype=np.float64)
    matrix = data.reshape(rows, columns).astype(dtype)
    scipy.io.savemat(path, {"topo": matrix}, format="4")


def read(path):
    contents = scipy.io.loadmat(path)
    for name in sorted(k for k in contents if not k.startswith("__")):
        matrix = contents[name]
        rows, columns = matrix.shape
        print(name, matrix.dtype, rows, columns)
        for row in matrix:
            print(" ".join(float(v).hex() for v in row))


def main(args):
    if len(args) >= 5 and args[0] == "write":
        write(args[1], args[2], int(args[3]), int(args[4]), args[5:])
    elif len(args) == 2 and args[0] == "read":
        read(args[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
