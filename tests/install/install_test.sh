#!/bin/sh
# Installs the build into a fresh prefix, moves the prefix to another folder, and there builds
# and runs a small project against it (consume.sh). Checks what is installed, that no installed
# package file names a path of this build, and that the shared library exports only what the
# installed headers declare.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CXX shared|static
set -eu
build=$1
source=$2
# shellcheck disable=SC2034  # used by consume.sh
cxx=$3
kind=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "$*"; exit 1; }
. "$source/tests/install/consume.sh"

cmake --install "$build" --prefix "$work/staged" >/dev/null
mkdir "$work/elsewhere"
mv "$work/staged" "$work/elsewhere/prefix"
prefix=$work/elsewhere/prefix

for f in bin/lumitint bin/hfconvert share/man/man1/lumitint.1.gz share/man/man1/hfconvert.1.gz \
         include/lumitint/raster/raster.h include/lumitint/colour/colour.h \
         include/lumitint/common/plane.h include/lumitint/common/process.h \
         share/doc/lumitint/copyright share/doc/lumitint/changelog.gz; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The libraries and package files, in lib/ or lib/<arch>/.
pc=$(find "$prefix" -name lumitint.pc)
[ -n "$pc" ] || fail "not installed: lumitint.pc"
libdir=$(dirname "$(dirname "$pc")")
if [ "$kind" = shared ]; then
    libraries="liblumitint.so liblumitint.so.0"
    absent="liblumitint_common.a liblumitint_colour.a liblumitint_raster.a"
else
    libraries="liblumitint_common.a liblumitint_colour.a liblumitint_raster.a"
    absent="liblumitint.so liblumitint.so.0"
fi
for f in $libraries cmake/lumitint/lumitintConfig.cmake cmake/lumitint/lumitintTargets.cmake; do
    [ -e "$libdir/$f" ] || fail "not installed: $f in $libdir"
done
# No library of the other kind, none under a generic name, and nothing that points back to this
# machine's build.
for f in $absent libcommon.a libcolour.a libraster.a libpixels.a libprogress.a; do
    if [ -e "$libdir/$f" ]; then fail "installed: $f"; fi
done
for f in "$pc" "$libdir"/cmake/lumitint/*.cmake; do
    for path in "$build" "$source" "$work/staged" libgd.a; do
        if grep -q -F "$path" "$f"; then fail "$f names $path"; fi
    done
done

# The Python module, where the build has one: imported from the moved prefix, it reads a raster.
module=$(find "$prefix" -name '_lumitint*.so')
if [ -n "$module" ]; then
    site=$(dirname "$(dirname "$module")")
    PYTHONPATH=$site /usr/bin/python3 -c "import lumitint, sys; assert lumitint.__file__.startswith('$prefix'); assert lumitint.read(sys.argv[1]).values.shape == (256, 256)" \
        "$source/examples/hue.pgm" >/dev/null || fail "the installed Python module does not read a raster"
fi

if [ "$kind" = shared ]; then
    soname=$(readelf -d "$libdir/liblumitint.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = liblumitint.so.0 ] || fail "the shared library's soname is '$soname'"
    if readelf -d "$libdir/liblumitint.so.0" | grep -q -E 'R(UN)?PATH'; then
        fail "the shared library has a run path"
    fi
    # Each routine, class and object it exports, outside the standard library's, is named in an
    # installed header, or belongs to a class named there.
    # The standard library's are the instances of its templates that the library uses; of the
    # others the name alone is kept: no return type, no parameters, no template arguments.
    nm -D --defined-only "$libdir/liblumitint.so.0" | awk '{ print $3 }' |
        grep -v -E '^_Z(T[VIS]|Z)?N?K?(St|9__gnu_cxx)|^(_edata|_end|__bss_start|_init|_fini)$' |
        c++filt | sed -e 's/(.*//' -e ':a' -e 's/<[^<>]*>//g' -e 'ta' -e 's/.* //' > "$work/exported"
    while read -r symbol; do
        name=${symbol##*::}
        grep -r -q -w -F "${name#\~}" "$prefix/include/lumitint" && continue
        scope=$symbol
        while [ "$scope" != "${scope%::*}" ]; do
            scope=${scope%::*}
            grep -r -q -E "(class|struct) ${scope##*::}\b" "$prefix/include/lumitint" &&
                continue 2
        done
        fail "the shared library exports $symbol, which no installed header declares"
    done < "$work/exported"
fi

consume "$prefix" "$libdir"

if "$prefix/bin/lumitint" > /dev/null 2>&1; then fail "lumitint without arguments succeeded"; fi
echo "install test passed"
