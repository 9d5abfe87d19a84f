#!/usr/bin/python3
# Makes the TIFF samples of this folder with outside encoders: GDAL (gdal_translate's options,
# through python3-gdal's gdal.Translate), Pillow and ImageMagick's convert. See README.md for
# what each file holds. Run from this folder with Debian's /usr/bin/python3.
import os
import subprocess

import numpy as np
from osgeo import gdal
from PIL import Image

W, H = 33, 17
HERE = os.path.dirname(os.path.abspath(__file__))
y, x = np.mgrid[0:H, 0:W].astype(np.int64)
n8 = (x * 37 + y * 101) % 256
n16 = (x * 2053 + y * 7919 + 13) % 65536
n32 = ((x * 2053 + y * 7919) * 40503) % (1 << 32) - (1 << 31)
f32 = ((n16 - 32768) / 8.0).astype(np.float32)
f32[0, 1], f32[0, 2], f32[0, 3] = np.inf, -np.inf, np.nan
f64 = (n16 - 32768) / 3.0


def gdal_file(name, array, gdal_type, options):
    src = gdal.GetDriverByName("MEM").Create("", W, H, 1, gdal_type)
    src.GetRasterBand(1).WriteArray(array)
    gdal.Translate(os.path.join(HERE, name), src, options=options)


gdal.UseExceptions()
gdal_file("gdal_byte_strips.tif", n8, gdal.GDT_Byte, "-ot Byte -co BLOCKYSIZE=5")
gdal_file("gdal_signedbyte.tif", n8, gdal.GDT_Byte, "-ot Byte -co PIXELTYPE=SIGNEDBYTE")
gdal_file("gdal_uint16_tiled_deflate.tif", n16, gdal.GDT_UInt16,
          "-ot UInt16 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=DEFLATE")
gdal_file("gdal_uint16_lzw_pred2_big_endian.tif", n16, gdal.GDT_UInt16,
          "-ot UInt16 -co COMPRESS=LZW -co PREDICTOR=2 -co BLOCKYSIZE=4 -co ENDIANNESS=BIG")
gdal_file("gdal_int16_lzw_pred2.tif", n16 - 32768, gdal.GDT_Int16,
          "-ot Int16 -co COMPRESS=LZW -co PREDICTOR=2 -co BLOCKYSIZE=4")
gdal_file("gdal_int16_tiled_deflate_pred2.tif", n16 - 32768, gdal.GDT_Int16,
          "-ot Int16 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=DEFLATE "
          "-co PREDICTOR=2")
gdal_file("gdal_int32_big_endian.tif", n32, gdal.GDT_Int32, "-ot Int32 -co ENDIANNESS=BIG")
gdal_file("gdal_float32_tiled_lzw_pred3.tif", f32, gdal.GDT_Float32,
          "-ot Float32 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=LZW "
          "-co PREDICTOR=3")
gdal_file("gdal_float32_bigtiff_packbits.tif", f32, gdal.GDT_Float32,
          "-ot Float32 -co BIGTIFF=YES -co COMPRESS=PACKBITS -co BLOCKYSIZE=3")
gdal_file("gdal_float64_deflate_pred3.tif", f64, gdal.GDT_Float64,
          "-ot Float64 -co COMPRESS=DEFLATE -co PREDICTOR=3 -co BLOCKYSIZE=6")
gdal_file("gdal_float64_bigtiff_big_endian.tif", f64, gdal.GDT_Float64,
          "-ot Float64 -co BIGTIFF=YES -co ENDIANNESS=BIG")
gdal_file("gdal_rgb.tif", np.stack([n8, n8, n8]).transpose(1, 2, 0)[:, :, 0], gdal.GDT_Byte,
          "-ot Byte -b 1 -b 1 -b 1")
gdal_file("gdal_uint32.tif", n16, gdal.GDT_UInt32, "-ot UInt32")

Image.fromarray(n8.astype(np.uint8), "L").save(os.path.join(HERE, "pillow_L.tif"))
Image.fromarray(n16.astype(np.uint16), "I;16").save(
    os.path.join(HERE, "pillow_I16_deflate.tif"), compression="tiff_adobe_deflate")
Image.fromarray(f32, "F").save(os.path.join(HERE, "pillow_F_lzw.tif"), compression="tiff_lzw")
Image.fromarray(n32.astype(np.int32), "I").save(os.path.join(HERE, "pillow_I.tif"))
palette = Image.fromarray(n8.astype(np.uint8), "L").convert("P")
palette.putpalette([c for i in range(256) for c in (255 - i, i // 2, i)])
palette.save(os.path.join(HERE, "pillow_P_palette.tif"))
Image.fromarray(n8.astype(np.uint8), "L").convert("1").save(os.path.join(HERE, "pillow_1.tif"))

# ImageMagick starts from a raw 16-bit PGM of n16 (big-endian samples, maximum 65535).
pgm = os.path.join(HERE, "n16.pgm")
with open(pgm, "wb") as f:
    f.write(b"P5\n%d %d\n65535\n" % (W, H) + n16.astype(">u2").tobytes())
for name, options in [
    ("magick_gray8.tif", ["-depth", "8"]),
    ("magick_gray16_lzw_msb.tif", ["-depth", "16", "-compress", "LZW", "-define", "tiff:endian=msb"]),
    ("magick_float32_zip.tif",
     ["-define", "quantum:format=floating-point", "-depth", "32", "-compress", "Zip"]),
]:
    subprocess.run(["convert", pgm] + options + ["-type", "Grayscale",
                                                  os.path.join(HERE, name)], check=True)
os.remove(pgm)
