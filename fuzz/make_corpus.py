#!/usr/bin/python3
# Makes the seed corpora in corpus/<target>/: small valid files of each format, and a few that
# sit on a reader's edges (an empty raster, a short file, an odd POT width). The GIF, PNG and
# run-length Targa seeds are made with Pillow (python3-pil), an encoder that is not libgd or libspng, the
# interlaced PNG seed is netpbm's from tests/data/png; the rest are written byte by byte here.
# Run from this folder with Debian's /usr/bin/python3; running it again gives the same bytes.
import io
import os
import shutil
import struct
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def gif(width, height, index, colours=256, **options):
    im = Image.new("P", (width, height))
    im.putpalette([c for i in range(colours) for c in (i, i, i)])
    im.putdata([index(x, y) for y in range(height) for x in range(width)])
    out = io.BytesIO()
    # optimize=False keeps the palette and the indices exactly as given.
    im.save(out, format="GIF", optimize=False, **options)
    return out.getvalue()


def png(mode, width, height, value, **options):
    im = Image.new(mode, (width, height))
    if mode == "P":
        im.putpalette([c for i in range(256) for c in (255 - i, i, 128)])
    im.putdata([value(x, y) for y in range(height) for x in range(width)])
    out = io.BytesIO()
    im.save(out, format="PNG", optimize=False, **options)
    return out.getvalue()


def targa(width, height, pixels, id_length=0, image_type=2, depth=24):
    header = struct.pack("<BBBHHBHHHHBB", id_length, 0, image_type, 0, 0, 0, 0, 0, width, height,
                         depth, 32)
    return header + pixels


def pillow_rle_targa(mode, width, height):
    im = Image.new(mode, (width, height))
    im.putdata([(x * 40, (x + y) // 2 * 60, y * 30, 255)[:len(mode)]
                for y in range(height) for x in range(width)])
    out = io.BytesIO()
    im.save(out, format="TGA", compression="tga_rle")
    return out.getvalue()


def matlab(code, rows, columns, name, elements, fmt, imaginary=0):
    header = struct.pack("<iIIII", code, rows, columns, imaginary, len(name) + 1)
    return header + name + b"\0" + b"".join(struct.pack("<" + fmt, e) for e in elements)


gifs = {
    "ramp_8x4.gif": gif(8, 4, lambda x, y: (x * 32 + y * 8) % 256),
    "two_colour_4x3.gif": gif(4, 3, lambda x, y: (x + y) % 2, colours=2),
    "interlaced_10x9.gif": gif(10, 9, lambda x, y: (x * 11 + y * 23) % 256, interlace=True),
    "transparent_6x2.gif": gif(6, 2, lambda x, y: x * 40 + y, transparency=0),
    "odd_width_5x2.gif": gif(5, 2, lambda x, y: x + y),
}
pgms = {
    "plain_3x2_comment.pgm": b"P2\n# a comment\n3 2\n255\n0 128 255\n255 128 0\n",
    "plain_short.pgm": b"P2 3 2 255 1 2 3 4 5",
    "plain_magic_only.pgm": b"P2",
    "raw_2x2.pgm": b"P5\n2 2\n255\n\x20\x0a\x80\xff",
    "raw_max100.pgm": b"P5 2 2 100\n\xc8\x32\x00\x64",
    "raw16_3x2_odd.pgm": b"P5 3 2 65535\n\x6a\x9d\xff\xff\x00\x01\x80\x00\x12\x34\x56",
}
mats = {
    "single_2x3.mat": matlab(10, 2, 3, b"topo", [0.0, 0.25, 0.5, 0.75, 1.0, -1.5], "f"),
    "double_2x2.mat": matlab(0, 2, 2, b"x", [0.1, 0.2, 1e300, -0.0], "d"),
    "imaginary_1x2.mat": matlab(10, 1, 2, b"z", [1.0, 2.0, 3.0, 4.0], "f", imaginary=1),
    "empty_0x3.mat": matlab(10, 0, 3, b"empty", [], "f"),
}
tgas = {
    "heights_2x2.tga": targa(2, 2, bytes([0, 0, 0, 0x12, 0x34, 0x56, 0, 0xff, 0xff, 9, 1, 0])),
    "id_field_3x1.tga": targa(3, 1, bytes(range(1, 15)), id_length=5),
    "empty_0x7.tga": targa(0, 7, b""),
    "cut_2x2.tga": targa(2, 2, bytes(8)),
    # Run-length: Pillow's, a packet that runs past the image, one cut inside a packet.
    "rle_pillow_7x5.tga": pillow_rle_targa("RGB", 7, 5),
    "rle32_pillow_6x3.tga": pillow_rle_targa("RGBA", 6, 3),
    "rle_run_past_2x2.tga": targa(2, 2, bytes([0x01, 1, 2, 3, 4, 5, 6, 0x82, 7, 8, 9]),
                                  image_type=10),
    "rle_cut_3x1.tga": targa(3, 1, bytes([0x02, 1, 2, 3, 4]), image_type=10),
}
# SRTM tiles (big-endian, signed, -32768 no data) and R16 heightmaps (little-endian): squares,
# and sizes that are none.
hgts = {
    "tile_3x3.hgt": struct.pack(">9h", -32768, -1, 0, 1, 8848, -430, 32767, 100, 7),
    "odd_size.hgt": bytes(7),
    "not_square.hgt": bytes(12),
}
r16s = {
    "map_4x4.r16": struct.pack("<16H", *[i * 4369 for i in range(16)]),
    "odd_size.r16": bytes(3),
    "not_square.r16": bytes(6),
}

with open(os.path.join(HERE, "..", "tests", "data", "png", "netpbm_grey16_interlaced.png"), "rb") as f:
    interlaced_png = f.read()
pngs = {
    "grey16_8x4.png": png("I;16", 8, 4, lambda x, y: x * 8000 + y * 900),
    "grey8_5x3.png": png("L", 5, 3, lambda x, y: x * 50 + y),
    "grey1_11x2.png": png("1", 11, 2, lambda x, y: 255 * ((x + y) % 2)),
    "grey_alpha_3x3.png": png("LA", 3, 3, lambda x, y: (x * 80, y * 100)),
    "palette4_6x2.png": png("P", 6, 2, lambda x, y: x + 6 * y, bits=4),
    "rgb_2x2.png": png("RGB", 2, 2, lambda x, y: (x * 200, y * 200, 7)),
    "interlaced16_9x7.png": interlaced_png,
}

for name, data in pgms.items():
    put("read_pgm", name, data)
for name in ("grey16_8x4.png", "interlaced16_9x7.png"):
    put("read_pgm", name, pngs[name])
for name, data in pngs.items():
    put("read_png", name, data)
# --rgb-elevation: colour tiles, RGB and RGBA with an alpha 0 pixel, and a grey image.
for name in ("rgb_2x2.png", "grey8_5x3.png"):
    put("read_png_elevation", name, pngs[name])
put("read_png_elevation", "rgba_3x2.png",
    png("RGBA", 3, 2, lambda x, y: (128, x * 40, y * 60, 0 if x == 1 else 255)))
for name in ("ramp_8x4.gif", "two_colour_4x3.gif"):
    put("read_pgm", name, gifs[name])
for name in ("single_2x3.mat", "double_2x2.mat"):
    put("read_pgm", name, mats[name])
for name, data in gifs.items():
    put("read_gif", name, data)
    put("read_pot", name, data)
for name, data in mats.items():
    put("read_matlab", name, data)
for name, data in tgas.items():
    put("read_tga_heightfield", name, data)
    if not name.startswith("rle"):
        put("read_tga_rgb", name, data)
for name, data in hgts.items():
    put("read_hgt", name, data)
for name, data in r16s.items():
    put("read_r16", name, data)

# The TIFF seeds are samples that GDAL, Pillow and ImageMagick made (tests/data/tiff/README.md):
# strips and tiles, LZW and Deflate with both predictors, both byte orders, BigTIFF.
tiffs = ("gdal_byte_strips.tif", "gdal_int16_lzw_pred2.tif", "gdal_float32_tiled_lzw_pred3.tif",
         "gdal_float64_bigtiff_big_endian.tif", "magick_gray16_lzw_msb.tif",
         "pillow_I16_deflate.tif")
for name in tiffs:
    with open(os.path.join(HERE, "..", "tests", "data", "tiff", name), "rb") as f:
        put("read_tiff", name, f.read())
# GeoTIFF tags, GDAL_NODATA, sparse tiles and grey+alpha (tests/data/geotiff/README.md), with
# damaged GeoTIFF and GDAL_NODATA tags.
geotiffs = ("int16_strips.tif", "f32_nan_4326.tif", "sparse.tif", "grey_alpha.tif",
            "warped_alpha.tif", "bad_nodata_text.tif", "bad_geokeys_count.tif",
            "bad_tiepoint_and_keys.tif", "cut_in_tiepoint.tif")
for name in geotiffs:
    with open(os.path.join(HERE, "..", "tests", "data", "geotiff", name), "rb") as f:
        put("read_tiff", "geo_" + name, f.read())
        if name == "magick_gray16_lzw_msb.tif":
            put("read_pgm", name, open(f.name, "rb").read())


def one_tile_tiff(width, height, tile_width, tile_height, compression, data):
    """A little-endian classic TIFF of 8-bit samples in one tile, written byte by byte."""
    tags = [(256, width), (257, height), (258, 8), (259, compression), (262, 1), (277, 1),
            (322, tile_width), (323, tile_height), (324, None), (325, len(data))]
    data_at = 8 + 2 + 12 * len(tags) + 4
    out = b"II*\0" + struct.pack("<IH", 8, len(tags))
    for tag, value in tags:
        out += struct.pack("<HHII", tag, 4, 1, data_at if value is None else value)
    return out + struct.pack("<I", 0) + data


# A tile that pads a 1 x 1 image to 16 x 16, in zstd (its samples a zstd RLE block), and one
# that passes its image by far, refused before anything is had for it.
zstd_256 = b"\x28\xb5\x2f\xfd\x00\x38" + (1 | 1 << 1 | 256 << 3).to_bytes(3, "little") + b"\x07"
put("read_tiff", "tile_padding_zstd.tif", one_tile_tiff(1, 1, 16, 16, 50000, zstd_256))
put("read_tiff", "tile_far_larger_deflate.tif",
    one_tile_tiff(1, 1, 65536, 65536, 8, b"\x78\x01" + bytes(64)))

# The EXR seeds are made from a small grey ramp by ImageMagick (HALF Y, uncompressed and ZIP;
# HALF RGBA, PIZ) and by OpenEXR's exrmaketiled (the HALF Y file in 4 x 4 tiles, ZIP and RLE),
# each a few hundred bytes: Debian's imagemagick (with libmagickcore-6.q16-6-extra) and openexr.
import subprocess
import tempfile

with tempfile.TemporaryDirectory() as tmp:
    ramp = os.path.join(tmp, "ramp.pgm")
    with open(ramp, "wb") as f:
        f.write(b"P5 9 7 255\n" + bytes((x * 25 + y * 3) % 256 for y in range(7) for x in range(9)))
    made = {
        "magick_half_y_none.exr": ["-define", "exr:color-type=Y", "-compress", "None"],
        "magick_half_y_zip.exr": ["-define", "exr:color-type=Y", "-compress", "Zip"],
        "magick_half_rgba_piz.exr": ["-compress", "Piz"],
    }
    for name, options in made.items():
        out = os.path.join(tmp, name)
        subprocess.run(["convert", ramp] + options + [out], check=True)
        put("read_exr", name, open(out, "rb").read())
    for z in ("zip", "rle"):
        out = os.path.join(tmp, "exrmaketiled_half_y_%s.exr" % z)
        subprocess.run(["exrmaketiled", "-t", "4", "4", "-z", z,
                        os.path.join(tmp, "magick_half_y_none.exr"), out], check=True)
        put("read_exr", os.path.basename(out), open(out, "rb").read())

# The MATLAB seeds are the SciPy and h5py files of tests/data/matlab (its make_fixtures.py):
# level 5 plain and compressed, level 7.3 (filtered chunks too), and level 4 of the integer and big-endian kinds.
for name in ("scipy_v5.mat", "scipy_v7.mat", "h5py_v73.mat", "h5py_filters_v73.mat",
             "scipy_classes.mat", "scipy_cells_v7.mat"):
    with open(os.path.join(HERE, "..", "tests", "data", "matlab", name), "rb") as f:
        put("read_matlab5", name, f.read())
for name in ("scipy_l4_int16.mat", "scipy_l4_uint8.mat", "be_l4_1000.mat", "be_l4_1010.mat"):
    with open(os.path.join(HERE, "..", "tests", "data", "matlab", name), "rb") as f:
        put("read_matlab", name, f.read())

# And one written here: a compressed cell whose first element, 300 doubles, puts the second past
# the first KiB of the inflated stream, then the raster, compressed too (zlib at level 9).
def mat5_element(kind, data):
    b = struct.pack("<II", kind, len(data)) + data
    return b + bytes(-len(b) % 8)


def mat5_matrix(matrix_class, dims, name, rest):
    return mat5_element(14, mat5_element(6, struct.pack("<II", matrix_class, 0)) +
                        mat5_element(5, b"".join(struct.pack("<I", d) for d in dims)) +
                        mat5_element(1, name) + rest)


def mat5_compressed(matrix):
    z = zlib.compress(matrix, 9)
    return struct.pack("<II", 15, len(z)) + z


def mat5_doubles(rows, columns, name, values):
    return mat5_matrix(6, [rows, columns], name,
                       mat5_element(9, b"".join(struct.pack("<d", v) for v in values)))


mat5_text = b"MATLAB 5.0 MAT-file, made by make_corpus.py"
put("read_matlab5", "cell_past_first_kib_v7.mat",
    mat5_text + b" " * (116 - len(mat5_text)) + bytes(8) + b"\x00\x01IM" +
    mat5_compressed(mat5_matrix(1, [1, 2], b"c", mat5_doubles(1, 300, b"", [0.5] * 300) +
                                mat5_doubles(1, 2, b"", [1, 2]))) +
    mat5_compressed(mat5_doubles(2, 3, b"topo", [1.5, 4, -2, 5, 3, 6.25])))

# ESRI ASCII grids: GDAL's layout with nodata, centres and any case, GDAL's dx and dy.
ascs = {
    "gdal_nodata_2x2.asc": b"ncols        2\nnrows        2\nxllcorner    10.500000000000\n"
                           b"yllcorner    19.750000000000\ncellsize     0.250000000000\n"
                           b"NODATA_value  -9999\n 0.10000000149011611938 -9999\n"
                           b" 3.4028234663852885981e+38 1.4012984643248170709e-45\n",
    "centre_3x2.asc": b"NCOLS 3\r\nNROWS 2\r\nXLLCENTER -1\r\nYLLCENTER 1\r\nCELLSIZE 2\r\n"
                      b"+1 2 3\r\n4 5e-3 .5 \r\n",
    "dxdy_2x1.asc": b"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ndx 2\ndy 0.5\n"
                    b"nodata_value nan\ninf -1e39\n",
}
for name, data in ascs.items():
    put("read_asc", name, data)
