#!/bin/sh
# Makes the PNG fixtures of this folder with outside encoders: Pillow, netpbm's pnmtopng,
# ImageMagick's convert and GDAL's gdal_translate. Each holds the same 9 x 7 raster (odd
# sides, so that every Adam7 pass is partly filled) whose sample at column x, row y is
#   16-bit: (4099 x + 16411 y) mod 65536
#    8-bit: (29 x + 71 y) mod 256
#    2-bit: (x + 2 y) mod 4
# Run from this folder with Debian's /usr/bin/python3; see README.md.
set -eu
py=/usr/bin/python3
im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The sources, as raw PGM ("P5", two bytes per sample most significant first above a maximum
# value of 255): GDAL reads no plain PGM.
$py - "$tmp" <<'PY'
import sys
d = sys.argv[1]
W, H = 9, 7
def pgm(name, maxval, f):
    size = 2 if maxval > 255 else 1
    data = b"".join(f(x, y).to_bytes(size, "big") for y in range(H) for x in range(W))
    open("%s/%s" % (d, name), "wb").write(b"P5\n%d %d\n%d\n" % (W, H, maxval) + data)
pgm("g16.pgm", 65535, lambda x, y: (4099 * x + 16411 * y) % 65536)
pgm("g8.pgm", 255, lambda x, y: (29 * x + 71 * y) % 256)
pgm("g2.pgm", 3, lambda x, y: (x + 2 * y) % 4)
PY

# Pillow: 8-bit and 16-bit grey, grey with alpha, and a palette image whose palette is no grey
# ramp and whose index 0 is transparent (tRNS).
$py - "$tmp" <<'PY'
import sys
from PIL import Image
d = sys.argv[1]
W, H = 9, 7
g8 = [(29 * x + 71 * y) % 256 for y in range(H) for x in range(W)]
g16 = [(4099 * x + 16411 * y) % 65536 for y in range(H) for x in range(W)]
im = Image.new("L", (W, H)); im.putdata(g8); im.save("pillow_grey8.png", optimize=False)
im = Image.new("I;16", (W, H)); im.putdata(g16); im.save("pillow_grey16.png", optimize=False)
la = Image.new("LA", (W, H)); la.putdata([(v, 255 - v) for v in g8]); la.save("pillow_grey_alpha8.png")
p = Image.new("P", (W, H))
p.putpalette([c for i in range(256) for c in (255 - i, (i * 37) % 256, 200)])
p.putdata(g8)
p.save("pillow_palette8.png", optimize=False, transparency=0)
PY

# netpbm: grey, 8-bit and 16-bit, plain and interlaced, and 2-bit grey from a maximum value of 3.
# -force keeps pnmtopng from turning a grey image with few levels into a palette image.
pnmtopng -force "$tmp/g8.pgm" >netpbm_grey8.png
pnmtopng -force "$tmp/g16.pgm" >netpbm_grey16.png
pnmtopng -force -interlace "$tmp/g8.pgm" >netpbm_grey8_interlaced.png
pnmtopng -force -interlace "$tmp/g16.pgm" >netpbm_grey16_interlaced.png
pnmtopng -force "$tmp/g2.pgm" >netpbm_grey2.png

# ImageMagick: grey 8-bit and 16-bit (with the gAMA and other chunks it adds), and 16-bit
# interlaced.
$im "$tmp/g8.pgm" -define png:exclude-chunks=date,time -define png:color-type=0 -define png:bit-depth=8 PNG:imagemagick_grey8.png
$im "$tmp/g16.pgm" -define png:exclude-chunks=date,time -define png:color-type=0 -define png:bit-depth=16 PNG:imagemagick_grey16.png
$im "$tmp/g16.pgm" -interlace PNG -define png:exclude-chunks=date,time -define png:color-type=0 -define png:bit-depth=16 \
    PNG:imagemagick_grey16_interlaced.png

# GDAL: Byte and UInt16. The .aux.xml files it may leave beside them are not kept.
gdal_translate -q -of PNG -ot Byte "$tmp/g8.pgm" gdal_byte.png
gdal_translate -q -of PNG -ot UInt16 "$tmp/g16.pgm" gdal_uint16.png
rm -f ./*.aux.xml
