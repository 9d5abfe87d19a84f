#!/usr/bin/python3
# GeoTIFF files made by GDAL, and GDAL's reading of what we write, for the georeference and
# nodata tests. Modes:
#   make DIR              writes the fixtures below into DIR and prints their names
#   compare IN OUT ...    for each pair, GDAL reads both: prints "ok PIXELS NODATA" when OUT has
#                         IN's origin,
#                         pixel size and coordinate system (gdalinfo -json, gdalsrsinfo), the
#                         same pixels masked as nodata (an alpha of 0 too) and every other value
#                         exact (as float32; unsigned bytes as s / 255), and the statistics of
#                         gdalinfo -stats agree; else a "have ... want ..." line per fault, all on
#                         one line
#   picture PIC DEM PPM ...  for each triple: PIC, lumitint's TIFF picture of DEM, is placed as
#                         DEM (gdalinfo), and gdallocationinfo gives the PPM picture's colour at
#                         a few pixels (and alpha 0 exactly where DEM is nodata); prints "ok" or
#                         the faults, a line per triple
import os
import subprocess
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
os.environ["GDAL_PAM_ENABLED"] = "NO"  # no .aux.xml files beside the inputs
W, H = 37, 23


def srs(epsg):
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    return s.ExportToWkt()


def create(path, array, dtype, epsg, transform, nodata=None, options=(), alpha=None):
    bands = 1 if alpha is None else 2
    opts = list(options) + (["ALPHA=YES"] if alpha is not None else [])
    d = gdal.GetDriverByName("GTiff").Create(path, W, H, bands, dtype, opts)
    d.SetGeoTransform(transform)
    d.SetProjection(srs(epsg))
    b = d.GetRasterBand(1)
    if nodata is not None:
        b.SetNoDataValue(nodata)
    b.WriteArray(array)
    if alpha is not None:
        d.GetRasterBand(2).WriteArray(alpha)
    d = None


def make(folder):
    y, x = np.mgrid[0:H, 0:W]
    metres = (100 + 7 * x + 13 * y + (x * y) % 11).astype(np.int16)
    utm = (500000.0, 30.0, 0.0, 4650000.0, 0.0, -30.0)
    wgs = (6.0, 0.001, 0.0, 46.0, 0.0, -0.0005)
    voids = ((x + 2 * y) % 9 == 0)
    srtm = np.where(voids, -32768, metres).astype(np.int16)
    made = []

    def put(name, *args, **kw):
        create(os.path.join(folder, name), *args, **kw)
        made.append(name)

    put("int16_strips.tif", srtm, gdal.GDT_Int16, 32633, utm, -32768)
    put("int16_tiles.tif", srtm, gdal.GDT_Int16, 32633, utm, -32768,
        ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"])
    f = metres.astype(np.float32) + 0.25
    put("f32_nan_4326.tif", np.where(voids, np.nan, f).astype(np.float32), gdal.GDT_Float32,
        4326, wgs, float("nan"), ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=LZW"])
    put("f32_9999.tif", np.where(voids, -9999, f).astype(np.float32), gdal.GDT_Float32, 32633,
        utm, -9999, ["COMPRESS=DEFLATE", "PREDICTOR=3", "BLOCKYSIZE=5"])
    # Only the north-west corner holds data: the other tiles are left out of the file.
    corner = np.where((x < 14) & (y < 12), f, -9999).astype(np.float32)
    put("sparse.tif", corner, gdal.GDT_Float32, 4326, wgs, -9999,
        ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "SPARSE_OK=TRUE"])
    grey = ((x * 5 + y * 3) % 256).astype(np.uint8)
    put("grey_alpha.tif", grey, gdal.GDT_Byte, 32633, utm,
        alpha=np.where(voids, 0, 255).astype(np.uint8))
    # gdalwarp's own alpha band, onto the same grid.
    src = os.path.join(folder, "int16_strips.tif")
    dst = os.path.join(folder, "warped_alpha.tif")
    subprocess.run(["gdalwarp", "-q", "-dstalpha", "-srcnodata", "-32768", "-dstnodata", "None",
                    src, dst], check=True)
    made.append("warped_alpha.tif")
    print("\n".join(made))


def info(path):
    # gdalinfo -json, in this process.
    return gdal.Info(path, format="json")


SRS_CHECKED = set()


def srsinfo(path):
    return subprocess.run(["gdalsrsinfo", "-o", "wkt", path], check=True, capture_output=True,
                          text=True).stdout


def values_and_mask(path):
    d = gdal.Open(path)
    b = d.GetRasterBand(1)
    a = b.ReadAsArray()
    valid = b.GetMaskBand().ReadAsArray() != 0
    # GDAL takes an alpha band for the mask of Byte data only; an alpha of 0 is nodata whatever
    # its type, as gdalwarp -dstalpha means it.
    if d.RasterCount == 2 and (d.GetRasterBand(2).GetColorInterpretation() ==
                               gdal.GCI_AlphaBand):
        valid &= d.GetRasterBand(2).ReadAsArray() != 0
    if a.dtype.kind == "f":
        valid &= ~np.isnan(a)
    return a, valid, d.RasterCount


def place_faults(have, want, faults):
    hi, wi = info(have), info(want)
    for key in ("geoTransform", "size"):
        if hi.get(key) != wi.get(key):
            faults.append("%s: have %s want %s" % (key, hi.get(key), wi.get(key)))
    hw = hi.get("coordinateSystem", {}).get("wkt")
    ww = wi.get("coordinateSystem", {}).get("wkt")
    if hw != ww:
        faults.append("wkt: have %s want %s" % (hw, ww))
    elif ww not in SRS_CHECKED:
        # gdalsrsinfo once for each coordinate system: the definitions it prints agree too.
        SRS_CHECKED.add(ww)
        if srsinfo(have) != srsinfo(want):
            faults.append("gdalsrsinfo differs")


def compare(src, out):
    faults = []
    place_faults(out, src, faults)
    a, valid, _ = values_and_mask(src)
    b, valid_out, bands = values_and_mask(out)
    if bands != 1 or b.dtype != np.float32:
        faults.append("output: have %d bands of %s want 1 of float32" % (bands, b.dtype))
    if out_nodata(out) != "nan" and not valid.all():
        faults.append("GDAL_NODATA: have %r want 'nan'" % out_nodata(out))
    if (valid != valid_out).any():
        faults.append("nodata: have %d want %d" % ((~valid_out).sum(), (~valid).sum()))
    want = a.astype(np.float32) if a.dtype != np.uint8 else (a / 255.0).astype(np.float32)
    wrong = (want != b) & valid
    if wrong.any():
        faults.append("values: %d differ, first have %r want %r" %
                      (wrong.sum(), b[wrong][0], want[wrong][0]))
    # gdalinfo -stats: the same statistics of the pixels with data (GDAL's statistics take no
    # alpha into account, so only where GDAL_NODATA or sparse pieces say which pixels those are).
    if not alpha_band(src):
        have_stats, want_stats = statistics(out), statistics(src)
        if not np.allclose(have_stats, want_stats, rtol=1e-6, atol=0):
            faults.append("statistics: have %s want %s" % (have_stats, want_stats))
    print("; ".join(faults) if faults else "ok %d %d" % (a.size, (~valid).sum()))


def alpha_band(path):
    d = gdal.Open(path)
    return d.RasterCount == 2 and d.GetRasterBand(2).GetColorInterpretation() == gdal.GCI_AlphaBand


def statistics(path):
    d = gdal.Open(path)  # kept alive while its band is used
    return d.GetRasterBand(1).ComputeStatistics(False)  # minimum, maximum, mean, deviation


def out_nodata(path):
    d = gdal.Open(path)  # kept alive while its band is used
    v = d.GetRasterBand(1).GetNoDataValue()
    return None if v is None else ("nan" if np.isnan(v) else v)


def picture(pic, dem, ppm):
    faults = []
    place_faults(pic, dem, faults)
    _, valid, _ = values_and_mask(dem)
    with open(ppm, "rb") as f:
        data = f.read()
    rgb = np.frombuffer(data[len(data) - W * H * 3:], np.uint8).reshape(H, W, 3)
    bands = gdal.Open(pic).RasterCount
    want_bands = 3 if valid.all() else 4
    if bands != want_bands:
        faults.append("bands: have %d want %d" % (bands, want_bands))
    points = ((0, 0), (W - 1, 0), (5, 7), (0, H - 1), (W - 1, H - 1), (9, 0), (11, 5))
    # gdallocationinfo reads the pixels' columns and rows from its standard input.
    lines = subprocess.run(["gdallocationinfo", "-valonly", pic], check=True,
                           capture_output=True, text=True,
                           input="".join("%d %d\n" % p for p in points)).stdout.split("\n")
    per_pixel = len(lines) // len(points)
    for k, (x, y) in enumerate(points):
        out = lines[per_pixel * k:per_pixel * (k + 1)]
        out = [v for v in out if v != ""]
        want = [str(v) for v in rgb[y, x]]
        if bands == 4:
            want.append("255" if valid[y, x] else "0")
        if out != want:
            faults.append("pixel %d %d: have %s want %s" % (x, y, out, want))
    print("; ".join(faults) if faults else "ok")


def main():
    mode = sys.argv[1]
    if mode == "make":
        make(sys.argv[2])
    elif mode == "compare":
        for k in range(2, len(sys.argv), 2):
            compare(sys.argv[k], sys.argv[k + 1])
    else:
        for k in range(2, len(sys.argv), 3):
            picture(sys.argv[k], sys.argv[k + 1], sys.argv[k + 2])


main()
