#!/usr/bin/python3
# Outside decoders of TIFF files for the TIFF tests. Each mode reads IN with one decoder and
# writes its samples to OUT, row after row, little-endian:
#   gdal IN OUT     GDAL's ReadAsArray of band 1, in the file's own sample type; prints the
#                   type's name (uint8, int16, float32, ...) on standard output
#   pillow IN OUT   Pillow's decoding of a mode F image as 32-bit floats; prints the mode
import sys

import numpy as np


def main():
    mode, path, out = sys.argv[1:4]
    if mode == "gdal":
        from osgeo import gdal

        gdal.UseExceptions()
        dataset = gdal.Open(path)  # kept alive while its band is read
        a = dataset.GetRasterBand(1).ReadAsArray()
    else:
        from PIL import Image

        im = Image.open(path)
        print(im.mode)
        a = np.asarray(im)
        if im.mode != "F":
            return
    a = a.astype(a.dtype.newbyteorder("<"))
    if mode == "gdal":
        print(a.dtype.name)
    with open(out, "wb") as f:
        f.write(a.tobytes())


main()
