#!/usr/bin/python3
# Makes the GIF fixtures of this folder with encoders that are not libgd: Pillow (python3-pil)
# and netpbm's pamtogif. Run from this folder with Debian's /usr/bin/python3; README.md lists
# what each file holds.
import os
import subprocess
import tempfile

from PIL import Image


def pillow_gif(name, width, height, index, palette, **options):
    im = Image.new("P", (width, height))
    im.putpalette(palette)
    im.putdata([index(x, y) for y in range(height) for x in range(width)])
    # optimize=False keeps the palette and the indices exactly as given.
    im.save(name, optimize=False, **options)


# Non-ramp palette: entry i is (255 - i, (7 * i) mod 256, (37 * i) mod 256).
scrambled = [c for i in range(256) for c in (255 - i, (7 * i) % 256, (37 * i) % 256)]
pillow_gif("pillow_palette.gif", 5, 4, lambda x, y: (x * 64 + y * 16) % 256, scrambled,
           interlace=False)
# Black entry 0 and white entry 1 only.
pillow_gif("pillow_two_colour.gif", 4, 3, lambda x, y: (x + y) % 2, [0, 0, 0, 255, 255, 255],
           interlace=False)
# Interlaced rows: 20 x 17 so that all four passes hold rows.
pillow_gif("pillow_interlaced.gif", 20, 17, lambda x, y: (x * 11 + y * 23) % 256, scrambled,
           interlace=True)

# netpbm: a 16 x 16 PGM holding every gray level once, in a scrambled order; pamtogif -sort
# gives a colour map in ascending gray order, so each pixel's index is its gray level.
with tempfile.TemporaryDirectory() as tmp:
    pgm = os.path.join(tmp, "levels.pgm")
    with open(pgm, "wb") as f:
        f.write(b"P5\n16 16\n255\n" +
                bytes((x * 16 + y) * 167 % 256 for y in range(16) for x in range(16)))
    with open("netpbm_all_levels.gif", "wb") as out:
        subprocess.run(["pamtogif", "-sort", pgm], stdout=out, check=True)
