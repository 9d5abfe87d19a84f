"""The Python module against the programs: the same values, bytes and messages."""
import concurrent.futures
import os
import subprocess
import sys

import numpy
import pytest

import lumitint
from conftest import EXAMPLES, HFCONVERT, LUMITINT, run

INPUTS = ["hue.pgm", "sat.pgm", "lum.pgm", "hue.pot", "lum.gif", "sat.tga"]
OUTPUTS = [".pgm", ".pg8", ".gif", ".pot", ".tga", ".mat", ".oct", ".png", ".tif"]


def example(name):
    return os.path.join(EXAMPLES, name)


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    """Every example converted by hfconvert to every format: {(input, ending): path}."""
    d = tmp_path_factory.mktemp("hfconvert")
    made = {}
    for name in INPUTS:
        for ending in OUTPUTS:
            out = d / (name.replace(".", "_") + ending)
            status, _, err = run(HFCONVERT, example(name), out)
            assert status == 0, err
            made[name, ending] = out
    return made


@pytest.mark.parametrize("name", INPUTS)
def test_read_gives_the_values_hfconvert_keeps(name, converted):
    r = lumitint.read(example(name))
    # hfconvert's float TIFF keeps every value bit for bit: read back, it is the reference.
    want = lumitint.read(str(converted[name, ".tif"])).values
    assert r.values.dtype == numpy.float32 and r.values.ndim == 2
    assert r.values.tobytes() == want.tobytes()
    assert r.nodata_count == 0 and r.georeference is None
    assert (r.height, r.width) == r.values.shape


@pytest.mark.parametrize("ending", OUTPUTS)
@pytest.mark.parametrize("name", INPUTS)
def test_write_makes_hfconverts_bytes(name, ending, converted, tmp_path):
    out = tmp_path / ("module" + ending)
    lumitint.write(str(out), lumitint.read(example(name)).values)
    have, want = out.read_bytes(), converted[name, ending].read_bytes()
    assert have == want, f"have {len(have)} bytes, want {len(want)} (hfconvert's)"


def test_verbose_prints_the_programs_lines(capfd, tmp_path):
    for name, ending in [("hue.pgm", ".mat"), ("lum.gif", ".pot"), ("sat.tga", ".png")]:
        status, want, _ = run(HFCONVERT, example(name), tmp_path / ("p" + ending))
        assert status == 0
        capfd.readouterr()
        lumitint.write(str(tmp_path / ("m" + ending)),
                       lumitint.read(example(name), verbose=True).values, verbose=True)
        assert capfd.readouterr().out.encode() == want
        lumitint.write(str(tmp_path / ("q" + ending)), lumitint.read(example(name)).values)
        assert capfd.readouterr() == ("", "")


def test_read_owns_the_library_plane():
    r = lumitint.read(example("hue.pgm"))
    v = r.values
    assert not v.flags.owndata and v.flags.c_contiguous and v.flags.writeable
    assert type(v.base).__name__ == "PyCapsule"
    del r
    assert float(v.sum()) == float(lumitint.read(example("hue.pgm")).values.sum())


DTYPES = [numpy.uint8, numpy.int8, numpy.uint16, numpy.int16, numpy.uint32, numpy.int32,
          numpy.int64, numpy.float16, numpy.float32, numpy.float64, numpy.bool_]


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda t: numpy.dtype(t).name)
def test_write_takes_any_dtype_and_order(dtype, order, tmp_path):
    base = numpy.arange(35, dtype=numpy.float64).reshape(5, 7) % 3
    values = numpy.asarray(base, dtype=dtype, order=order)
    out = tmp_path / "v.tif"
    lumitint.write(str(out), values)
    back = lumitint.read(str(out)).values
    assert back.tobytes() == values.astype(numpy.float32).tobytes(order="C")
    plane = lumitint._lumitint._as_plane(values)
    copied_expected = not (dtype is numpy.float32 and order == "C")
    assert numpy.shares_memory(plane, values) != copied_expected


def test_write_takes_lists_and_views(tmp_path):
    out = tmp_path / "v.tif"
    lumitint.write(str(out), [[0.25, 0.5], [1, 2]])
    assert lumitint.read(str(out)).values.tolist() == [[0.25, 0.5], [1, 2]]
    big = numpy.arange(48, dtype=numpy.float32).reshape(6, 8)
    view = big[::2, 1::3]
    lumitint.write(str(out), view)
    assert numpy.array_equal(lumitint.read(str(out)).values, view)


def lumitint_picture(tmp_path, planes, ranges, ending):
    out = tmp_path / ("prog" + ending)
    status, _, err = run(LUMITINT, *planes, *ranges, "-o", out)
    assert status == 0, err
    return out.read_bytes()


RANGES = [(), ("0", "1", "0", "1", "0", "1"), ("0.66", "-0.5", "0.2", "0.9", "-0.1", "1.3")]


@pytest.mark.parametrize("ranges", RANGES, ids=["default", "full", "odd"])
def test_hsl_to_rgb_makes_lumitints_bytes(ranges, tmp_path):
    names = ["hue.pgm", "sat.tga", "lum.gif"]
    planes = [lumitint.read(example(n)).values for n in names]
    kw = {"ranges": tuple(float(b) for b in ranges)} if ranges else {}
    for ending in [".ppm", ".tga", ".png"]:
        want = lumitint_picture(tmp_path, [example(n) for n in names], ranges, ending)
        for threads in [1, 2, 3, 7, None]:
            rgb = lumitint.hsl_to_rgb(*planes, threads=threads, **kw)
            assert rgb.dtype == numpy.uint8 and rgb.shape == planes[0].shape + (3,)
            out = tmp_path / ("mod" + ending)
            lumitint.write_picture(str(out), rgb)
            assert out.read_bytes() == want, f"{ending}, {threads} threads"
    # The PPM's pixels are the array itself.
    ppm = lumitint_picture(tmp_path, [example(n) for n in names], ranges, ".ppm")
    assert ppm.endswith(lumitint.hsl_to_rgb(*planes, **kw).tobytes())


def test_hsl_to_rgb_on_numbers_and_unusual_arrays():
    assert lumitint.hsl_to_rgb(0, 1, 0.5) == (1.0, 0.0, 0.0)
    assert lumitint.hsl_to_rgb(2 / 3, 1, 0.5) == pytest.approx((0.0, 0.0, 1.0))
    assert lumitint.hsl_to_rgb(0.3, 0, 0.25) == (0.25, 0.25, 0.25)
    h, s, l = lumitint.rgb_to_hsl(0.0, 0.0, 1.0)
    assert (h, s, l) == pytest.approx((2 / 3, 1.0, 0.5))
    # float64 in Fortran order converts like the same float32 plane.
    rng = numpy.random.default_rng(3)
    p = rng.random((3, 37, 29))
    want = lumitint.hsl_to_rgb(*(x.astype(numpy.float32) for x in p))
    have = lumitint.hsl_to_rgb(*(numpy.asfortranarray(x) for x in p))
    assert numpy.array_equal(have, want)
    empty = lumitint.hsl_to_rgb(*(numpy.zeros((0, 4), numpy.float32),) * 3)
    assert empty.shape == (0, 4, 3)


def test_files_that_cannot_be_opened_raise_os_errors(tmp_path):
    missing = str(tmp_path / "missing.pgm")
    with pytest.raises(FileNotFoundError) as e:
        lumitint.read(missing)
    assert e.value.errno == 2 and e.value.filename == missing
    with pytest.raises(IsADirectoryError):
        lumitint.read(str(tmp_path))
    for path in [tmp_path / "no" / "dir.tif", tmp_path / "no" / "pic.png"]:
        with pytest.raises(FileNotFoundError) as e:
            if path.suffix == ".png" and path.name == "pic.png":
                lumitint.write_picture(str(path), numpy.zeros((2, 2, 3), numpy.uint8))
            else:
                lumitint.write(str(path), numpy.zeros((2, 2), numpy.float32))
        assert e.value.errno == 2 and e.value.filename == str(path)
    assert not (tmp_path / "no").exists()


def test_permission_denied_raises_permission_error(tmp_path):
    secret = tmp_path / "secret.pgm"
    secret.write_bytes(b"P5 1 1 255\n\x07")
    secret.chmod(0)
    code = ("import os, sys, lumitint\n"
            "if os.getuid() == 0: os.setgid(65534); os.setuid(65534)\n"
            "try:\n"
            "    lumitint.read(sys.argv[1])\n"
            "except PermissionError as e:\n"
            "    print(e.errno, e.filename)\n")
    p = subprocess.run([sys.executable, "-c", code, str(secret)], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert p.stdout == f"13 {secret}\n"


def damaged(tmp_path):
    """(file, message of the programs) for damaged and refused files."""
    cases = {
        "cut.png": b"\x89PNG\r\n\x1a\n\x00\x00",
        "cut.tga": b"\x00" * 12 + b"\x04\x00\x04\x00",
        "bad.tif": b"II*\x00\xff\xff\xff\x7f",
        "noise.pgm": b"P5 2 2 255\n",
        "tiny.mat": b"\x01",
    }
    for name, data in cases.items():
        (tmp_path / name).write_bytes(data)
        status, _, err = run(HFCONVERT, tmp_path / name, tmp_path / "out.tif")
        if status != 0:
            yield tmp_path / name, err.decode().rstrip("\n")


def test_damaged_files_raise_the_programs_message(tmp_path):
    seen = 0
    for path, message in damaged(tmp_path):
        with pytest.raises(lumitint.Error) as e:
            lumitint.read(str(path))
        assert str(e.value) == message
        seen += 1
    assert seen >= 3


def test_refused_names_and_options_raise_lumitint_error(tmp_path):
    v = numpy.zeros((2, 3), numpy.float32)
    status, _, err = run(HFCONVERT, example("hue.pgm"), tmp_path / "x.xyz")
    assert status == 1
    with pytest.raises(lumitint.Error) as e:
        lumitint.write(str(tmp_path / "x.xyz"), v)
    assert str(e.value) == err.decode().rstrip("\n")
    assert isinstance(e.value, ValueError)
    refusals = [
        lambda: lumitint.write(str(tmp_path / "x.tif"), numpy.zeros(4)),
        lambda: lumitint.write(str(tmp_path / "x.tif"), numpy.zeros((2, 2, 2))),
        lambda: lumitint.write_picture(str(tmp_path / "x.png"), numpy.zeros((2, 2))),
        lambda: lumitint.write_picture(str(tmp_path / "x.bmp"), numpy.zeros((2, 2, 3))),
        lambda: lumitint.hsl_to_rgb(v, v, numpy.zeros((3, 2), numpy.float32)),
        lambda: lumitint.hsl_to_rgb(v, v, v, ranges=(0, 1)),
        lambda: lumitint.hsl_to_rgb(v, v, v, threads=0),
        lambda: lumitint.read(example("hue.pgm"), rgb_elevation="mapzen"),
        lambda: lumitint.write(str(tmp_path / "x.png"), v, rgb_elevation="mapzen"),
        lambda: lumitint.write(str(tmp_path / "x.tif"), v, georeference=object()),
        lambda: lumitint.write_picture(str(tmp_path / "x.png"), numpy.zeros((2, 2, 3)), object()),
        lambda: lumitint.hillshade(numpy.zeros((1, 3))),
        lambda: lumitint.hillshade(numpy.full((3, 3), numpy.nan)),
        lambda: lumitint.hillshade(v, altitude=91),
        lambda: lumitint.hillshade(v, shading="flat"),
        lambda: lumitint.slope(v, gradient="sobel"),
        lambda: lumitint.aspect(v, z_factor=0),
        lambda: lumitint.hillshade(v, pixel_size=(0, 1)),
        lambda: lumitint.relief(v, blend="screen"),
        lambda: lumitint.relief(v, colours=str(tmp_path / "no-such-colours.txt")),
        lambda: lumitint.relief(v, elevation=(2, 1)),
    ]
    for refuse in refusals:
        with pytest.raises(lumitint.Error):
            refuse()
    assert sorted(os.listdir(tmp_path)) == []


def test_a_failed_write_keeps_the_old_file(tmp_path):
    # A file-size limit makes the write fail part way, as a full disk would.
    old = tmp_path / "old.pgm"
    old.write_bytes(b"P5 1 1 255\n\x01")
    code = ("import resource, signal, sys, numpy, lumitint\n"
            "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
            "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
            "try:\n"
            "    lumitint.write(sys.argv[1], numpy.zeros((300, 300), numpy.float32))\n"
            "except OSError as e:\n"
            "    print(type(e).__name__, e.errno, e.filename)\n"
            "    print(e.strerror)\n")
    p = subprocess.run([sys.executable, "-c", code, str(old)], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    first, second = p.stdout.splitlines()
    assert first == f"OSError 27 {old}"
    assert second.startswith(f"Error writing {old}: File too large")
    assert old.read_bytes() == b"P5 1 1 255\n\x01"
    assert os.listdir(tmp_path) == ["old.pgm"]


def test_many_threads_at_once(tmp_path):
    names = ["hue.pgm", "sat.tga", "lum.gif", "hue.pot"]
    serial = {n: lumitint.read(example(n)).values for n in names}
    planes = [serial["hue.pgm"], serial["sat.tga"], serial["lum.gif"]]
    want_rgb = lumitint.hsl_to_rgb(*planes)
    want_relief = lumitint.relief(planes[0])

    def job(k):
        n = names[k % len(names)]
        v = lumitint.read(example(n)).values
        out = tmp_path / f"t{k}{OUTPUTS[k % len(OUTPUTS)]}"
        lumitint.write(str(out), v)
        with pytest.raises(FileNotFoundError):
            lumitint.read(str(tmp_path / f"missing{k}.pgm"))
        with pytest.raises(lumitint.Error):
            lumitint.write(str(tmp_path / f"x{k}.xyz"), v)
        rgb = lumitint.hsl_to_rgb(*planes, threads=2)
        assert numpy.array_equal(lumitint.relief(planes[0]), want_relief)
        return n, v, out, rgb

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(job, range(32)))
    for n, v, out, rgb in results:
        assert numpy.array_equal(v, serial[n])
        assert numpy.array_equal(rgb, want_rgb)
        status, _, _ = run(HFCONVERT, example(n), str(out) + "_ref" + out.suffix)
        assert out.read_bytes() == open(str(out) + "_ref" + out.suffix, "rb").read()


def test_help_says_what_each_function_returns():
    assert "Returns a lumitint.Raster" in lumitint.read.__doc__
    assert "numpy.uint8" in lumitint.hsl_to_rgb.__doc__
    assert "Returns None" in lumitint.write.__doc__
    here = os.path.dirname(lumitint.__file__)
    assert os.path.exists(os.path.join(here, "py.typed"))
    assert os.path.exists(os.path.join(here, "__init__.pyi"))


def test_georeference_reads_the_tags_as_the_library_does():
    g = lumitint.Georeference.north_up(500000.0, 4600000.0, 30.0, 30.0, epsg=32633)
    assert g.pixel_scale == [30.0, 30.0, 0.0]
    assert g.tiepoints == [0.0, 0.0, 0.0, 500000.0, 4600000.0, 0.0]
    assert g.geo_transform() == (500000.0, 30.0, 0.0, 4600000.0, 0.0, -30.0)
    assert g.pixel_size() == (30.0, 30.0)
    assert 3072 in g.geo_keys[4::4] and 32633 in g.geo_keys
    empty = lumitint.Georeference()
    assert empty.geo_transform() is None and empty != g


def test_warnings_of_a_successful_read_are_python_warnings(tmp_path, capfd):
    odd = tmp_path / "plane.dat"
    odd.write_bytes(b"P5 2 1 255\n\x00\xff")
    status, _, err = run(HFCONVERT, odd, tmp_path / "out.tif")
    assert status == 0 and err
    with pytest.warns(UserWarning) as seen:
        v = lumitint.read(str(odd)).values
    assert [str(w.message) for w in seen] == [err.decode().rstrip("\n")]
    assert v.tolist() == [[0.0, 1.0]]
    capfd.readouterr()
    lumitint.read(str(odd), verbose=True)
    assert capfd.readouterr().err.encode() == err


def gdal_json(path):
    import json
    status, out, err = run("gdalinfo", "-json", path)
    assert status == 0, err
    return json.loads(out)


@pytest.fixture(scope="module")
def geotiff(tmp_path_factory):
    """A float GeoTIFF with nodata, as GDAL writes it from a text grid: (path, grid)."""
    d = tmp_path_factory.mktemp("gdal")
    grid = numpy.arange(35, dtype=numpy.float32).reshape(5, 7) * 1.5 - 4
    grid[1, 2] = grid[3, 6] = grid[4, 0] = -9999
    text = "ncols 7\nnrows 5\nxllcorner 500000\nyllcorner 4600000\ncellsize 30\n"
    text += "NODATA_value -9999\n"
    text += "".join(" ".join(repr(float(v)) for v in row) + "\n" for row in grid)
    (d / "dem.asc").write_text(text)
    out = d / "dem.tif"
    status, _, err = run("gdal_translate", "-q", "-of", "GTiff", "-ot", "Float32", "-a_srs",
                         "EPSG:32633", d / "dem.asc", out)
    assert status == 0, err
    return str(out), grid


def test_a_geotiff_gives_its_georeference_and_nodata(geotiff, tmp_path):
    path, grid = geotiff
    r = lumitint.read(path)
    info = gdal_json(path)
    assert r.georeference.geo_transform() == tuple(info["geoTransform"])
    assert r.georeference.pixel_size() == (30.0, 30.0)
    assert 32633 in r.georeference.geo_keys
    missing = grid == -9999
    assert r.nodata_count == missing.sum() == 3
    assert numpy.array_equal(numpy.isnan(r.values), missing)
    assert numpy.array_equal(r.values[~missing], grid[~missing])
    # Written with it, the TIFF lies where the source lies, in its coordinate system; and the
    # bytes are those of hfconvert's.
    out, ref = tmp_path / "module.tif", tmp_path / "hfconvert.tif"
    lumitint.write(str(out), r.values, georeference=r.georeference)
    status, _, err = run(HFCONVERT, path, ref)
    assert status == 0, err
    assert out.read_bytes() == ref.read_bytes()
    written = gdal_json(str(out))
    assert written["geoTransform"] == info["geoTransform"]
    assert written["coordinateSystem"]["wkt"] == info["coordinateSystem"]["wkt"]
    back = lumitint.read(str(out))
    assert back.georeference == r.georeference and back.nodata_count == 3
    # Other formats have no place for it; a TIFF written without one has none.
    lumitint.write(str(tmp_path / "plain.tif"), r.values)
    assert lumitint.read(str(tmp_path / "plain.tif")).georeference is None
    with pytest.raises(lumitint.Error):
        lumitint.write(str(tmp_path / "bad.tif"), r.values, georeference=(1, 2))


@pytest.mark.parametrize("ending", [".r16", ".raw"])
def test_size_reads_a_headerless_raster_as_hfconvert_does(ending, tmp_path):
    src = tmp_path / ("six_by_four" + ending)
    src.write_bytes((numpy.arange(24, dtype="<u2") * 2700).tobytes())
    ref = tmp_path / "ref.tif"
    status, _, err = run(HFCONVERT, "--size", "6x4", src, ref)
    assert status == 0, err
    v = lumitint.read(str(src), size=(6, 4)).values
    assert v.shape == (4, 6)
    assert v.tobytes() == lumitint.read(str(ref)).values.tobytes()
    # Without a size the 24 samples are no square: the programs' refusal.
    status, _, err = run(HFCONVERT, src, ref)
    assert status != 0
    with pytest.raises(lumitint.Error) as e:
        lumitint.read(str(src))
    assert str(e.value) == err.decode().rstrip("\n")
    for bad in [(0, 4), (6,), (6, 4, 1), (-1, 2)]:
        with pytest.raises(lumitint.Error):
            lumitint.read(str(src), size=bad)


@pytest.mark.parametrize("ending", [".tif", ".png", ".tga", ".ppm"])
def test_pictures_with_nodata_and_georeference_as_lumitint_writes_them(ending, geotiff,
                                                                       tmp_path):
    path, _ = geotiff
    dem = lumitint.read(path)
    h = dem.values / 50 + 0.1
    s = numpy.full(h.shape, 0.7, numpy.float32)
    l = numpy.linspace(0.2, 0.8, h.size, dtype=numpy.float32).reshape(h.shape)
    planes = [tmp_path / "h.tif", tmp_path / "s.tif", tmp_path / "l.tif"]
    lumitint.write(str(planes[0]), h, georeference=dem.georeference)
    lumitint.write(str(planes[1]), s)
    lumitint.write(str(planes[2]), l)
    want = tmp_path / ("lumitint" + ending)
    status, _, err = run(LUMITINT, *planes, "-o", want)
    assert status == 0, err
    rgb = lumitint.hsl_to_rgb(h, s, l)
    have = tmp_path / ("module" + ending)
    nodata = numpy.isnan(h) | numpy.isnan(s) | numpy.isnan(l)
    lumitint.write_picture(str(have), rgb, dem.georeference, nodata=nodata)
    assert have.read_bytes() == want.read_bytes()
    if ending in (".tif", ".png"):
        # The same picture from RGBA bytes.
        rgba = numpy.dstack([rgb, numpy.where(nodata, 0, 255).astype(numpy.uint8)])
        again = tmp_path / ("rgba" + ending)
        lumitint.write_picture(str(again), rgba, dem.georeference)
        assert again.read_bytes() == want.read_bytes()
    if ending == ".tif":
        info = gdal_json(str(have))
        assert info["geoTransform"] == gdal_json(path)["geoTransform"]
        assert len(info["bands"]) == 4
    # No nodata: no alpha, as lumitint writes three full planes.
    full = tmp_path / ("full" + ending)
    lumitint.write_picture(str(full), rgb, dem.georeference, nodata=numpy.zeros(h.shape, bool))
    lumitint.write(str(planes[0]), numpy.nan_to_num(h), georeference=dem.georeference)
    status, _, err = run(LUMITINT, *planes, "-o", want)
    assert status == 0, err
    rgb = lumitint.hsl_to_rgb(numpy.nan_to_num(h), s, l)
    lumitint.write_picture(str(full), rgb, dem.georeference)
    assert full.read_bytes() == want.read_bytes()


RELIEFS = [
    ([], {}),
    (["--azimuth", "200", "--altitude", "30", "--z-factor", "2", "--gradient",
      "zevenbergen-thorne"], dict(azimuth=200, altitude=30, z_factor=2,
                                  gradient="zevenbergen-thorne")),
    (["--shading", "igor", "--scale", "3"], dict(shading="igor", scale=3)),
    (["--shading", "multidirectional"], dict(shading="multidirectional")),
]


@pytest.mark.parametrize("options,keywords", RELIEFS)
def test_hillshade_slope_and_aspect_are_hfconverts(options, keywords, geotiff, tmp_path):
    for dem in [example("dem.tif"), geotiff[0]]:
        # A Raster: its georeference gives the pixel size, as the programs take it.
        values = lumitint.read(dem)
        for plane, extra, extra_keywords in [("--hillshade", [], {}), ("--slope", [], {}),
                                             ("--slope", ["--percent"], dict(percent=True)),
                                             ("--aspect", [], {})]:
            if plane != "--hillshade" and ("azimuth" in keywords or "shading" in keywords):
                continue
            out = tmp_path / "plane.tif"
            status, _, err = run(HFCONVERT, plane, *extra, *options, dem, out)
            assert status == 0, err
            make = getattr(lumitint, plane[2:])
            kw = {k: v for k, v in keywords.items()
                  if plane == "--hillshade" or k not in ("azimuth", "altitude", "shading")}
            have = make(values, **kw, **extra_keywords)
            assert have.dtype == numpy.float32
            assert have.tobytes() == lumitint.read(str(out)).values.tobytes(), (plane, extra)


@pytest.mark.parametrize("options,keywords", RELIEFS + [
    (["--colours", example("colours.txt")], dict(colours=example("colours.txt"))),
    (["--colours", example("colours.txt"), "--blend", "multiply", "--elevation", "0", "500"],
     dict(colours=example("colours.txt"), blend="multiply", elevation=(0, 500))),
    (["--elevation", "100", "900"], dict(elevation=(100, 900))),
])
def test_relief_is_lumitints_picture(options, keywords, geotiff, tmp_path):
    for dem, ranges in [(example("dem.tif"), []), (geotiff[0], ["0.1", "0.8", "0.2"])]:
        want = tmp_path / "lumitint.ppm"
        status, _, err = run(LUMITINT, "--relief", *options, dem, *ranges, "-o", want)
        assert status == 0, err
        rgb = lumitint.relief(lumitint.read(dem), ranges=[float(r) for r in ranges],
                              **keywords)
        assert rgb.dtype == numpy.uint8 and rgb.shape[2] == 3
        have = tmp_path / "module.ppm"
        lumitint.write_picture(str(have), rgb)
        assert have.read_bytes() == want.read_bytes(), options


def test_a_rasters_georeference_gives_the_pixel_size(geotiff):
    dem = lumitint.read(geotiff[0])
    assert dem.georeference.pixel_size() == (30.0, 30.0)
    thirty = lumitint.slope(dem.values, pixel_size=(30, 30))
    assert lumitint.slope(dem).tobytes() == thirty.tobytes()
    assert lumitint.slope(dem, pixel_size=(1, 1)).tobytes() == lumitint.slope(
        dem.values).tobytes()
    assert not numpy.array_equal(thirty, lumitint.slope(dem.values), equal_nan=True)
    assert numpy.array_equal(numpy.isnan(thirty), numpy.isnan(dem.values))


def test_variable_reads_the_matrix_hfconvert_reads(tmp_path):
    scipy_io = pytest.importorskip("scipy.io")
    src = tmp_path / "two.mat"
    first = numpy.arange(12, dtype=numpy.float64).reshape(3, 4)
    scipy_io.savemat(str(src), {"first": first, "topo": first[::-1] * 2.5})
    for name in [None, "first", "topo"]:
        ref = tmp_path / "ref.tif"
        status, _, err = run(HFCONVERT, *(["--variable", name] if name else []), src, ref)
        assert status == 0, err
        have = lumitint.read(str(src), variable=name).values
        assert have.tobytes() == lumitint.read(str(ref)).values.tobytes()
    status, _, err = run(HFCONVERT, "--variable", "none", src, tmp_path / "ref.tif")
    assert status != 0
    with pytest.raises(lumitint.Error) as e:
        lumitint.read(str(src), variable="none")
    assert str(e.value) == err.decode().rstrip("\n")


@pytest.mark.parametrize("encoding", ["terrarium", "mapbox"])
def test_rgb_elevation_writes_and_reads_hfconverts_png(encoding, geotiff, tmp_path):
    path, _ = geotiff
    dem = lumitint.read(path)
    have, want = tmp_path / "module.png", tmp_path / "hfconvert.png"
    lumitint.write(str(have), dem.values * 10, georeference=dem.georeference,
                   rgb_elevation=encoding)
    src = tmp_path / "src.tif"
    lumitint.write(str(src), dem.values * 10, georeference=dem.georeference)
    status, _, err = run(HFCONVERT, "--rgb-elevation", encoding, src, want)
    assert status == 0, err
    assert have.read_bytes() == want.read_bytes()
    back = tmp_path / "back.tif"
    status, _, err = run(HFCONVERT, "--rgb-elevation", encoding, want, back)
    assert status == 0, err
    r = lumitint.read(str(have), rgb_elevation=encoding)
    assert r.values.tobytes() == lumitint.read(str(back)).values.tobytes()
    assert r.nodata_count == 3
    with pytest.raises(lumitint.Error):
        lumitint.read(str(have))


def test_degrees_are_taken_to_metres_as_the_programs_take_them(geotiff, tmp_path):
    values = lumitint.read(geotiff[0]).values
    g = lumitint.Georeference.north_up(9.0, 47.0, 0.001, 0.0005, epsg=4326, geographic=True)
    dem = tmp_path / "degrees.tif"
    lumitint.write(str(dem), values, georeference=g)
    for plane in ["--slope", "--hillshade", "--aspect"]:
        out = tmp_path / "plane.tif"
        status, _, err = run(HFCONVERT, plane, dem, out)
        assert status == 0, err
        have = getattr(lumitint, plane[2:])(lumitint.read(str(dem)))
        assert have.tobytes() == lumitint.read(str(out)).values.tobytes(), plane


@pytest.mark.parametrize("ending", [".tif", ".png"])
def test_relief_pictures_with_nodata_are_lumitints(ending, geotiff, tmp_path):
    want = tmp_path / ("lumitint" + ending)
    status, _, err = run(LUMITINT, "--relief", geotiff[0], "-o", want)
    assert status == 0, err
    dem = lumitint.read(geotiff[0])
    have = tmp_path / ("module" + ending)
    lumitint.write_picture(str(have), lumitint.relief(dem), dem.georeference,
                           nodata=numpy.isnan(dem.values))
    assert have.read_bytes() == want.read_bytes()
