#!/usr/bin/python3
# The outside programs' side of the terrain format tests (terrain_interop_test.cpp): GDAL makes
# and reads SRTM height tiles, numpy R16 heightmaps, Pillow run-length Targa files. The heights
# and samples come from the formulas below, which the C++ test repeats.
#
#   make-hgt DIR          DIR/N45E006.hgt: a GTiff of 1201 x 1201 Int16 heights on the tile's
#                         grid, made with GDAL, then turned into an SRTM tile by
#                         gdal_translate -of SRTMHGT
#   compare-hgt A B       GDAL reads both: the same heights, no data, georeference and
#                         coordinate system; prints "same" or what differs
#   compare-georef A B    GDAL reads both: the same size, georeference (origin, pixel size,
#                         area or point) and coordinate system; prints "same" or what differs
#   make-r16 PATH W H     numpy writes W x H little-endian unsigned 16-bit samples
#   check-r16 PATH W H    numpy reads PATH: prints "ok" when it holds the samples the test wrote
#   make-rle DIR          Pillow writes the same RGB and RGBA images as DIR/{raw,rle,rle32}.tga
# Run with Debian's /usr/bin/python3.
import os
import subprocess
import sys

import numpy as np

SIDE = 1201


def hgt_heights():
    y, x = np.mgrid[0:SIDE, 0:SIDE]
    h = ((x * 37 + y * 101) % 9000 - 500).astype(np.int16)
    h[y % 97 == 5] = -32768  # a few rows of no data
    h[0, 0], h[0, 1], h[1, 0] = 32767, -32767, 0
    return h


def make_hgt(folder):
    from osgeo import gdal, osr
    gdal.UseExceptions()
    tif = os.path.join(folder, "grid.tif")
    ds = gdal.GetDriverByName("GTiff").Create(tif, SIDE, SIDE, 1, gdal.GDT_Int16)
    step = 1.0 / (SIDE - 1)
    ds.SetGeoTransform((6 - step / 2, step, 0, 46 + step / 2, 0, -step))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(-32768)
    band.WriteArray(hgt_heights())
    ds = None
    subprocess.run(["gdal_translate", "-q", "-of", "SRTMHGT", tif,
                    os.path.join(folder, "N45E006.hgt")], check=True)


def compare_hgt(a, b):
    from osgeo import gdal
    gdal.UseExceptions()
    da, db = gdal.Open(a), gdal.Open(b)
    diffs = []
    for what, f in [("size", lambda d: (d.RasterXSize, d.RasterYSize)),
                    ("geotransform", lambda d: d.GetGeoTransform()),
                    ("area or point", lambda d: d.GetMetadataItem("AREA_OR_POINT")),
                    ("coordinate system", lambda d: d.GetSpatialRef().GetAuthorityCode(None)),
                    ("no data", lambda d: d.GetRasterBand(1).GetNoDataValue()),
                    ("heights", lambda d: d.GetRasterBand(1).ReadAsArray().tobytes())]:
        if f(da) != f(db):
            diffs.append(what)
    if not np.array_equal(da.GetRasterBand(1).ReadAsArray(), hgt_heights()):
        diffs.append("heights of the formula")
    print("same" if not diffs else "differ: " + ", ".join(diffs))


def compare_georef(a, b):
    from osgeo import gdal
    gdal.UseExceptions()
    da, db = gdal.Open(a), gdal.Open(b)
    diffs = []
    for what, f in [("size", lambda d: (d.RasterXSize, d.RasterYSize)),
                    ("geotransform", lambda d: d.GetGeoTransform()),
                    ("area or point", lambda d: d.GetMetadataItem("AREA_OR_POINT")),
                    ("coordinate system", lambda d: d.GetSpatialRef().GetAuthorityCode(None))]:
        if f(da) != f(db):
            diffs.append("%s %r and %r" % (what, f(da), f(db)))
    print("same" if not diffs else "differ: " + ", ".join(diffs))


def r16_samples(w, h):
    y, x = np.mgrid[0:h, 0:w]
    return ((x * 4099 + y * 16411) % 65536).astype("<u2")


def make_r16(path, w, h):
    r16_samples(w, h).tofile(path)


def check_r16(path, w, h):
    got = np.fromfile(path, dtype="<u2")
    want = r16_samples(w, h).ravel()
    if got.size != want.size:
        print("size %d, want %d" % (got.size, want.size))
    elif not np.array_equal(got, want):
        i = int(np.flatnonzero(got != want)[0])
        print("sample %d: have %d, want %d" % (i, got[i], want[i]))
    else:
        print("ok")


def make_rle(folder):
    from PIL import Image
    w, h = 37, 23
    im = Image.new("RGB", (w, h))
    # Runs (rows of equal pixels) and pixels that differ from their neighbours.
    im.putdata([(x * 7 % 256, (x * 13 + y * 5) % 256, 9) if y % 3 else (200, 100, 50)
                for y in range(h) for x in range(w)])
    im.save(os.path.join(folder, "raw.tga"))
    im.save(os.path.join(folder, "rle.tga"), compression="tga_rle")
    im.convert("RGBA").save(os.path.join(folder, "rle32.tga"), compression="tga_rle")


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "make-hgt":
        make_hgt(args[0])
    elif cmd == "compare-hgt":
        compare_hgt(args[0], args[1])
    elif cmd == "compare-georef":
        compare_georef(args[0], args[1])
    elif cmd == "make-r16":
        make_r16(args[0], int(args[1]), int(args[2]))
    elif cmd == "check-r16":
        check_r16(args[0], int(args[1]), int(args[2]))
    elif cmd == "make-rle":
        make_rle(args[0])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
