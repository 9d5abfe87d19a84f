#!/usr/bin/python3
# Makes the GeoTIFF samples of this folder (README.md): GDAL's files from
# tests/raster/gdal_geotiff.py, and damaged copies of one of them whose GeoTIFF and GDAL_NODATA
# tags are changed here byte by byte. Run with Debian's /usr/bin/python3.
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "raster", "gdal_geotiff.py")
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 16: 8}


def entries(data):
    """The first directory's entries of a little-endian classic TIFF: tag -> (entry offset,
    type, count, offset of the values)."""
    assert data[:4] == b"II*\0"
    ifd = struct.unpack_from("<I", data, 4)[0]
    n = struct.unpack_from("<H", data, ifd)[0]
    out = {}
    for i in range(n):
        at = ifd + 2 + 12 * i
        tag, typ, count = struct.unpack_from("<HHI", data, at)
        size = SIZES[typ] * count
        where = at + 8 if size <= 4 else struct.unpack_from("<I", data, at + 8)[0]
        out[tag] = (at, typ, count, where)
    return out


def main():
    subprocess.run([sys.executable, SCRIPT, "make", HERE], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(HERE, "int16_strips.tif"), "rb") as f:
        base = f.read()
    e = entries(base)

    def put(name, data):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)

    # GDAL_NODATA that is no number: "-32768" becomes "metres".
    d = bytearray(base)
    at, _, count, where = e[42113]
    assert bytes(d[where:where + count]) == b"-32768\0"
    d[where:where + 6] = b"metres"
    put("bad_nodata_text.tif", d)
    # A GeoKeyDirectory whose count claims far more words than the file holds.
    d = bytearray(base)
    struct.pack_into("<I", d, e[34735][0] + 4, 0x40000000)
    put("bad_geokeys_count.tif", d)
    # A ModelTiepoint of 5 doubles (no whole tiepoint) and a key directory whose header counts
    # more keys than it holds: carried as stored, but they place nothing.
    d = bytearray(base)
    struct.pack_into("<I", d, e[33922][0] + 4, 5)
    struct.pack_into("<H", d, e[34735][3] + 6, 200)
    put("bad_tiepoint_and_keys.tif", d)
    # The file cut inside its ModelTiepoint's values.
    put("cut_in_tiepoint.tif", base[:e[33922][3] + 20])


main()
