"""Makes and reads ESRI ASCII grids with GDAL, for the ASCII grid interoperability tests.

  gdal_asc.py make PATH NODATA X Y CELL ROWS COLUMNS V...
      writes a ROWS x COLUMNS Float32 grid with gdal_translate -of AAIGrid from a GeoTIFF made
      in memory: its north-west corner at (X, Y), cells CELL wide, the values row after row as
      hexadecimal floats (float.hex); NODATA is "none" or the nodata value, which the values
      may hold.
  gdal_asc.py read PATH
      prints what GDAL reads: "GT" and the six numbers of the geotransform, "NODATA" and the
      nodata value or "none", "SIZE COLUMNS ROWS", then a line of every row's values, each as
      float.hex of the single widened exactly to a double.
"""

import subprocess
import sys
import tempfile

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def make(path, nodata, x, y, cell, rows, columns, values):
    data = np.array([float.fromhex(v) for v in values], dtype=np.float32).reshape(rows, columns)
    with tempfile.TemporaryDirectory() as folder:
        tif = folder + "/source.tif"
        ds = gdal.GetDriverByName("GTiff").Create(tif, columns, rows, 1, gdal.GDT_Float32)
        ds.SetGeoTransform((float(x), float(cell), 0.0, float(y), 0.0, -float(cell)))
        band = ds.GetRasterBand(1)
        if nodata != "none":
            band.SetNoDataValue(float(nodata))
        band.WriteArray(data)
        ds = None
        subprocess.run(["gdal_translate", "-q", "-of", "AAIGrid", tif, path], check=True)


def read(path):
    ds = gdal.Open(path)
    print("GT", " ".join(float(v).hex() for v in ds.GetGeoTransform()))
    band = ds.GetRasterBand(1)
    nodata = band.GetNoDataValue()
    print("NODATA", "none" if nodata is None else float(nodata).hex())
    print("SIZE", ds.RasterXSize, ds.RasterYSize)
    data = band.ReadAsArray().astype(np.float32)
    for row in data:
        print(" ".join(float(v).hex() for v in row))


if sys.argv[1] == "make":
    make(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], int(sys.argv[7]),
         int(sys.argv[8]), sys.argv[9:])
else:
    read(sys.argv[2])
