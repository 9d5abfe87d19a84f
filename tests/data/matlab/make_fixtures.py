#!/usr/bin/python3
# Makes the MATLAB fixtures of tests/raster/matlab5_test.cpp with outside encoders: SciPy's
# savemat (level 4 and level 5, with and without compression) and h5py for level 7.3, laid out
# as MATLAB lays it out (a 512-byte user block holding the MATLAB header, one dataset per
# variable, stored transposed, with a MATLAB_class attribute of a null-terminated string as
# long as the class name). The big-endian level-4 files are packed here with numpy's '>'
# types, SciPy writing native order only. Run from this folder with Debian's /usr/bin/python3;
# running it again gives the same bytes but for the text header's date in the level-5 files.
import struct

import h5py
import numpy as np
import scipy.io

# Every float matrix is this one: 2 rows, 3 columns.
FLOATS = np.array([[1.5, -2.0, 3.0], [4.0, 5.0, 6.25]])
# The integer matrices hold their type's extremes.
INTS = {
    "int8": [[-128, 0, 127], [1, 2, 3]],
    "uint8": [[0, 255, 7], [1, 2, 3]],
    "int16": [[-32768, 0, 32767], [1, 2, 3]],
    "uint16": [[0, 65535, 7], [1, 2, 3]],
    "int32": [[-2147483648, 0, 16777217], [1, 2, 3]],
    "uint32": [[0, 4294967295, 7], [1, 2, 3]],
    "int64": [[-(2**63), 0, 2**40], [1, 2, 3]],
    "uint64": [[0, 2**64 - 1, 7], [1, 2, 3]],
}


def level5():
    # A text variable first: the reader takes the first matrix.
    scipy.io.savemat("scipy_v5.mat", {"label": "heights", "topo": FLOATS.astype(np.float32),
                                      "second": FLOATS * 2})
    # A complex and an empty matrix first, compressed.
    scipy.io.savemat("scipy_v7.mat", {"z": np.array([[1 + 2j]]), "empty": np.zeros((0, 3)),
                                      "topo": np.array(INTS["int16"], dtype=np.int16)},
                     do_compression=True)
    # A cell array and a struct first, compressed and not.
    cells = np.empty((2, 3), dtype=object)
    cells[:] = [[1, "a", np.eye(2)], [2, 3, 4]]
    for name, compress in (("scipy_cells_v7.mat", True), ("scipy_cells_v5.mat", False)):
        scipy.io.savemat(name, {"cells": cells, "record": {"field": np.arange(3)},
                                "topo": FLOATS}, do_compression=compress)
    every = {name: np.array(v, dtype=name) for name, v in INTS.items()}
    every["double"] = FLOATS
    every["single"] = FLOATS.astype(np.float32)
    every["logical"] = np.array([[True, False, True], [False, True, True]])
    scipy.io.savemat("scipy_classes.mat", every, do_compression=True)


def string_attribute(dataset, name, text):
    tid = h5py.h5t.C_S1.copy()
    tid.set_size(len(text))
    tid.set_strpad(h5py.h5t.STR_NULLTERM)
    space = h5py.h5s.create(h5py.h5s.SCALAR)
    attribute = h5py.h5a.create(dataset.id, name.encode(), tid, space)
    attribute.write(np.array(text.encode(), dtype="S%d" % len(text)), mtype=tid)


def level73(path, variables):
    with h5py.File(path, "w", userblock_size=512, track_order=True) as f:
        for name, (matrix, matlab_class, compress) in variables.items():
            # MATLAB stores a matrix column after column: the dataset is its transpose.
            d = f.create_dataset(name, data=matrix.T, compression="gzip" if compress else None,
                                 chunks=True if compress else None)
            string_attribute(d, "MATLAB_class", matlab_class)
    matlab_header(path)


def level73_filtered(path):
    """Chunks of 2 x 1 over each 3 x 2 transpose (partial chunks at its edge), through the
    filters MATLAB and h5py write: shuffle, deflate and Fletcher-32 after it (h5py's order); a
    Fletcher-32 checksum inflated with the data (before deflate); Fletcher-32 alone; and the
    scale-offset filter, which MATLAB never writes."""
    with h5py.File(path, "w", userblock_size=512, track_order=True) as f:
        d = f.create_dataset("topo", data=FLOATS.T, chunks=(2, 1), shuffle=True,
                             compression="gzip", fletcher32=True)
        string_attribute(d, "MATLAB_class", "double")
        counts = np.array(INTS["uint16"], dtype=np.uint16).T
        for name, filters in (("inner", ("fletcher32", "deflate")), ("summed", ("fletcher32",))):
            dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
            dcpl.set_chunk((2, 1))
            for filter_name in filters:
                if filter_name == "fletcher32":
                    dcpl.set_fletcher32()
                else:
                    dcpl.set_deflate(6)
            space = h5py.h5s.create_simple(counts.shape)
            dataset = h5py.h5d.create(f.id, name.encode(), h5py.h5t.NATIVE_UINT16, space,
                                      dcpl=dcpl)
            dataset.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(counts))
            string_attribute(f[name], "MATLAB_class", "uint16")
        d = f.create_dataset("scaled", data=counts, chunks=(2, 1), scaleoffset=0)
        string_attribute(d, "MATLAB_class", "uint16")
    matlab_header(path)


def matlab_header(path):
    text = b"MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Fri Dec 25 12:00:00 2026 HDF5 schema 1.00 ."
    header = (text.ljust(116, b" ") + b"\0" * 8 + b"\x00\x02" + b"IM").ljust(512, b"\0")
    with open(path, "r+b") as f:
        f.write(header)


def level4():
    for name in ("int32", "int16", "uint16", "uint8"):
        scipy.io.savemat("scipy_l4_%s.mat" % name, {"topo": np.array(INTS[name], dtype=name)},
                         format="4")
    # Type codes 1000 and 1010, every field big-endian, elements column after column.
    for code, kind in ((1000, ">f8"), (1010, ">f4")):
        rows, columns = FLOATS.shape
        data = struct.pack(">5i", code, rows, columns, 0, 5) + b"topo\0"
        data += FLOATS.T.astype(kind).tobytes()
        with open("be_l4_%d.mat" % code, "wb") as f:
            f.write(data)


level5()
level73("h5py_v73.mat", {"topo": (FLOATS, "double", True),
                         "counts": (np.array(INTS["uint16"], dtype=np.uint16), "uint16", False)})
level73_filtered("h5py_filters_v73.mat")
level4()
# Damaged: a compressed file and a level-7.3 file cut short.
with open("scipy_v7.mat", "rb") as f:
    whole = f.read()
with open("cut_v7.mat", "wb") as f:
    f.write(whole[: len(whole) - 20])
with open("h5py_v73.mat", "rb") as f:
    whole = f.read()
with open("cut_v73.mat", "wb") as f:
    f.write(whole[:1200])
