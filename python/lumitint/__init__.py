"""lumitint: heightfield rasters as numpy arrays, the HSL conversion, the relief and pictures.

A thin layer over the lumitint C++ library: every value, byte and message is the library's.
The library's failures are exceptions here, never the end of the interpreter:

- a file that cannot be opened raises FileNotFoundError, PermissionError or another OSError,
  with the errno and the file name;
- a damaged file, a refused format or a bad option raises lumitint.Error (a ValueError) whose
  message is the programs' message.

Nothing is printed unless verbose=True is passed; then the programs' lines are.
Every call releases the GIL while it reads, writes or converts, and may be made from several
Python threads at once.
"""

from __future__ import annotations

from typing import Optional, Sequence, Tuple, Union

import numpy

from . import _lumitint

__all__ = ["Error", "Raster", "Georeference", "read", "write", "hsl_to_rgb", "rgb_to_hsl", "write_picture",
           "relief", "hillshade", "slope", "aspect"]


class Error(ValueError):
    """A damaged file, a refused format or a bad option: the programs' message."""


_lumitint._set_error_type(Error)

Raster = _lumitint.Raster
Georeference = _lumitint.Georeference


def read(path: str, *, variable: Optional[str] = None, rgb_elevation: Optional[str] = None,
         size: Optional[Tuple[int, int]] = None, verbose: bool = False) -> Raster:
    """Read the raster in the file path, of any format the programs read, by the same rules.

    Returns a lumitint.Raster: .values is a 2-D numpy.float32 array (height, width), rows
    first, nodata as NaN, that owns the library's plane (no copy was made); .georeference is
    None or the file's GeoTIFF tags; .nodata_count the number of nodata values.

    size, (width, height), is the programs' --size: the size of a headerless .r16 or .raw
    heightmap, read as a square from the file's size when None. variable, the programs'
    --variable, names the matrix of a MATLAB file to read (the first raster when None);
    rgb_elevation, --rgb-elevation, "terrarium" or "mapbox", reads a colour PNG as elevations
    in that encoding (alpha 0 as nodata).
    Raises OSError (FileNotFoundError, PermissionError, ...) when the file cannot be opened,
    lumitint.Error when it is damaged or refused.
    """
    return _lumitint.read(str(path), variable=variable, rgb_elevation=rgb_elevation, size=size,
                          verbose=verbose)


def write(path: str, values, *, georeference=None, rgb_elevation: Optional[str] = None,
          verbose: bool = False) -> None:
    """Write values to the file path, its format chosen by the ending as in hfconvert.

    values is any 2-D array that converts to float32, in C or Fortran order; a C-contiguous
    float32 array is written as it lies, with no copy. The file is written beside its place
    and moved there when complete: a failed write leaves the file that was there. Returns None.
    georeference, None or a lumitint.Georeference (a Raster's .georeference), goes into a
    TIFF as its GeoTIFF tags, unchanged, as hfconvert carries it; the other formats have no
    place for it. rgb_elevation, "terrarium" or "mapbox" (hfconvert's --rgb-elevation), writes
    a .png in that encoding, nodata as alpha 0, instead of 16-bit grey.
    """
    _lumitint.write(str(path), values, georeference=georeference, rgb_elevation=rgb_elevation,
                    verbose=verbose)


_DEFAULT_RANGES = (0.0, 1.0, 0.0, 1.0, 0.0, 1.0)


def hsl_to_rgb(h, s, l, ranges: Sequence[float] = _DEFAULT_RANGES,
               threads: Optional[int] = None):
    """Convert hue, saturation and lightness to red, green and blue.

    With three 2-D arrays of one shape: each plane is stretched into its range
    (ranges = hmin, hmax, smin, smax, lmin, lmax, as lumitint's), every pixel converted and
    quantised as lumitint does, on threads threads (all processors when None). Returns a
    numpy.uint8 array (height, width, 3), the same bytes as lumitint's picture of the same
    planes.

    With three numbers: returns the tuple (r, g, b) of floats in [0, 1], as the library's
    hsl_to_rgb (ranges and threads are then not used).
    """
    if all(numpy.ndim(v) == 0 for v in (h, s, l)):
        return _lumitint.hsl_to_rgb_scalar(float(h), float(s), float(l))
    return _lumitint.hsl_to_rgb_arrays(h, s, l, tuple(ranges), threads)


def rgb_to_hsl(r: float, g: float, b: float, h: float = 0.0,
               s: float = 0.0) -> Tuple[float, float, float]:
    """The inverse of hsl_to_rgb on numbers: returns (h, s, l). For black the hue and the
    saturation are h and s as given; for a grey the hue is h as given."""
    return _lumitint.rgb_to_hsl(float(r), float(g), float(b), float(h), float(s))


def write_picture(path: str, rgb, georeference=None, *, nodata=None,
                  verbose: bool = False) -> None:
    """Write rgb as a picture as lumitint's -o does: .tga, .png, .ppm or .tif by the ending.

    rgb is a (height, width, 3) array of bytes (red, green, blue), or (height, width, 4) with
    an alpha byte (0 transparent, 255 opaque) that a PNG or TIFF picture carries as its alpha
    channel. nodata, a (height, width) boolean mask, makes the pixels where it is true
    transparent, as lumitint writes the nodata pixels of its planes: a PNG or TIFF picture then
    has an alpha channel when some pixel is nodata, and none otherwise, byte for byte as
    lumitint's. georeference (a lumitint.Georeference) goes into a TIFF picture as its
    GeoTIFF tags. Targa and PPM pictures carry neither alpha nor georeference.
    A failed write leaves the file that was there. Returns None."""
    _lumitint.write_picture(str(path), rgb, georeference, nodata=nodata, verbose=verbose)


def _dem_plane(dem, pixel_size):
    """The elevations and the pixel size of dem: a Raster gives its georeference's pixel size,
    as the programs take it (in metres for degrees), unless pixel_size is given."""
    if isinstance(dem, Raster):
        if pixel_size is None and dem.georeference is not None:
            pixel_size = _lumitint.relief_pixel_size(dem.georeference, dem.width, dem.height)
        return dem.values, pixel_size
    return dem, pixel_size


def _derived(which, dem, azimuth, altitude, z_factor, scale, shading, gradient, pixel_size,
             percent=False):
    values, pixel_size = _dem_plane(dem, pixel_size)
    return _lumitint.derived(values, which, float(azimuth), float(altitude), float(z_factor),
                             float(scale), str(shading), str(gradient), pixel_size, percent)


def hillshade(dem, *, azimuth: float = 315, altitude: float = 45, z_factor: float = 1,
              scale: float = 1, shading: str = "hillshade", gradient: str = "horn",
              pixel_size: Optional[Tuple[float, float]] = None):
    """The hillshade of dem, 0 to 1, as hfconvert --hillshade makes it (gdaldem's byte / 255).

    dem is a lumitint.Raster, whose georeference gives the pixel size as the programs take it
    (a geographic one in metres: a degree of latitude as 111320 m, of longitude as 111320 m
    times the cosine of the centre's latitude), or a 2-D array of
    elevations (NaN is nodata), with pixel_size=(east-west, north-south), 1 x 1 when None.
    azimuth and altitude (degrees) place the light; z_factor multiplies the elevations; scale
    is the horizontal units per elevation unit; shading is "hillshade", "combined",
    "multidirectional" or "igor"; gradient "horn" or "zevenbergen-thorne", as the programs'
    options. Returns a numpy.float32 array (height, width), nodata as NaN.
    """
    return _derived(0, dem, azimuth, altitude, z_factor, scale, shading, gradient, pixel_size)


def slope(dem, *, percent: bool = False, z_factor: float = 1, scale: float = 1,
          gradient: str = "horn", pixel_size: Optional[Tuple[float, float]] = None):
    """The slope of dem in degrees (percent=True: in percent), as hfconvert --slope makes it.
    dem, z_factor, scale, gradient and pixel_size as for hillshade. Returns a numpy.float32
    array (height, width), nodata as NaN."""
    return _derived(1, dem, 315, 45, z_factor, scale, "hillshade", gradient, pixel_size,
                    percent)


def aspect(dem, *, z_factor: float = 1, scale: float = 1, gradient: str = "horn",
           pixel_size: Optional[Tuple[float, float]] = None):
    """The aspect of dem, degrees clockwise from north of the direction the ground faces (NaN
    for a flat cell), as hfconvert --aspect makes it. dem, z_factor, scale, gradient and
    pixel_size as for hillshade. Returns a numpy.float32 array (height, width)."""
    return _derived(2, dem, 315, 45, z_factor, scale, "hillshade", gradient, pixel_size)


def relief(dem, *, azimuth: float = 315, altitude: float = 45, z_factor: float = 1,
           scale: float = 1, shading: str = "hillshade", gradient: str = "horn", colours=None,
           blend: str = "hsl", ranges: Optional[Sequence[float]] = None,
           elevation: Optional[Tuple[float, float]] = None,
           pixel_size: Optional[Tuple[float, float]] = None):
    """The shaded relief picture of dem, as lumitint --relief makes it.

    Without colours: the hue is the elevation's place between the lowest and highest
    elevations (elevation=(lo, hi), lumitint's --elevation, else the DEM's own), the saturation
    1 - slope / 90, the lightness the hillshade, stretched into ranges (hmin hmax smin smax lmin
    lmax, lumitint's operands; (2/3, 0, 0, 1, 0, 1) when None, a shorter sequence replaces the
    first ones) and converted as lumitint converts; nodata is black. With colours, the name of
    a colour file (lumitint's --colours): each elevation's colour blended with the hillshade by
    blend, "hsl", "hsv" or "multiply". dem and the shading options as for hillshade.
    Returns a numpy.uint8 array (height, width, 3), red, green, blue: lumitint's picture, for
    write_picture.
    """
    values, pixel_size = _dem_plane(dem, pixel_size)
    return _lumitint.relief(values, float(azimuth), float(altitude), float(z_factor),
                            float(scale), str(shading), str(gradient), pixel_size,
                            None if colours is None else str(colours), str(blend),
                            None if ranges is None else tuple(ranges), elevation)

