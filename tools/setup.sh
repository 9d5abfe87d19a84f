#!/bin/sh
# Installs the Debian packages the build and the tests need, only those that are missing; extra
# packages to check come as arguments (`tools/setup.sh clang libclang-rt-dev`).
# libtiff-dev: the TIFF reader and writer; libspng-dev: lumitint writes PNG pictures and the
# raster library reads and writes PNG heightfields; libopenexr-dev: the OpenEXR reader and writer.
# openexr (exrheader, exrmaketiled) and imagemagick with libmagickcore-6.q16-6-extra (its EXR
# coder): the tests have them make EXR files and read ours.
# libmatio-dev: MATLAB level-5 and 7.3 files (zlib1g-dev, below, also for their compressed parts).
# zlib1g-dev: the strips of TIFF pictures.
# python3-pil and python3-scipy: the tests check that Pillow reads our GIF, PNG and TIFF files and
# that SciPy reads and writes Matlab files as we do; gdal-bin and python3-gdal, that GDAL reads
# our TIFF and PNG files as we wrote them, and makes and reads SRTM height tiles with us;
# python3-numpy, that numpy's R16 heightmaps read as it wrote them and ours as we wrote them;
# povray, that POV-Ray renders our PNG heightfields and that its run-length Targa files read;
# netpbm, that its tools decode our PNG pictures as our PPM ones and print the 16-bit PGM
# fixtures as we read them; imagemagick, that we read the small PNG images its encoder writes;
# python3-h5py, that MATLAB 7.3 files made as MATLAB lays them out read.
# octave, that MATLAB level-4, 5 and 7 files Octave saves read, and that Octave loads ours.
# Every outside program a test runs is in this list: a test whose program is missing fails.
# pybind11-dev, python3-dev, python3-numpy and python3-pytest: the Python module and its tests.
# dpkg-dev (dpkg-shlibdeps), file and lintian: `make deb` and its test make the Debian package,
# its Depends from the shared libraries it links, and have lintian check it.
# Runs apt-get directly as root and through sudo otherwise. A user who can do neither (no sudo,
# or sudo refuses) is told which packages are missing and the command that installs them, and
# the script exits with status 1.
set -eu

packages="cmake make g++ pkg-config libgtest-dev libgd-dev libspng-dev libtiff-dev zlib1g-dev
    libopenexr-dev openexr libmagickcore-6.q16-6-extra python3-pil python3-scipy gdal-bin python3-gdal povray
    netpbm imagemagick dpkg-dev file lintian pybind11-dev python3-dev python3-numpy python3-pytest
    libmatio-dev python3-h5py octave $*"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

cannot_install() {
    echo "setup.sh: these packages are missing:$missing" >&2
    echo "setup.sh: $1; install them as root with:" >&2
    echo "    apt-get update && apt-get install --no-install-recommends$missing" >&2
    exit 1
}

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    cannot_install "not running as root and sudo is not available"
fi
echo "Installing:$missing"
$sudo apt-get update -qq || cannot_install "${sudo:+sudo }apt-get update failed"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing ||
    cannot_install "${sudo:+sudo }apt-get install failed"
