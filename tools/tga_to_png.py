#!/usr/bin/env python3
"""Converts an uncompressed 24-bit Targa file, as lumitint writes it, to PNG.

Only the Python standard library is used. The Targa file is the 18-byte header (width at
bytes 12-13, height at 14-15, little-endian) and then blue, green, red bytes per pixel, top row
first; the descriptor is honoured for bottom-up files.

Usage: tga_to_png.py IN.tga OUT.png
"""
import struct
import sys
import zlib


def read_tga(path):
    data = open(path, "rb").read()
    width, height = struct.unpack_from("<HH", data, 12)
    top_first = data[17] & 0x20
    start = 18 + data[0]
    rows = []
    for y in range(height):
        row = data[start + 3 * width * y : start + 3 * width * (y + 1)]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]
        rows.append(bytes(rgb))
    if not top_first:
        rows.reverse()
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\0" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    open(path, "wb").write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("Usage: tga_to_png.py IN.tga OUT.png")
    write_png(sys.argv[2], *read_tga(sys.argv[1]))
