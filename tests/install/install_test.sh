#!/bin/sh
# Installs the build into a fresh prefix, moves the prefix to another folder, and there builds
# and runs a small project against it twice: with CMake (find_package) and with a plain compiler
# command line from `pkg-config --cflags --libs lumitint`. Also compiles every installed header
# on its own, and checks that no installed package file names a path of this build.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [CXX]
set -eu
build=$1
source=$2
cxx=${3:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "$*"; exit 1; }

cmake --install "$build" --prefix "$work/staged" >/dev/null
mkdir "$work/elsewhere"
mv "$work/staged" "$work/elsewhere/prefix"
prefix=$work/elsewhere/prefix

for f in bin/lumitint bin/hfconvert share/man/man1/lumitint.1 share/man/man1/hfconvert.1 \
         include/lumitint/raster/raster.h include/lumitint/colour/colour.h \
         include/lumitint/common/plane.h include/lumitint/common/process.h; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The libraries and package files, in lib/ or lib/<arch>/.
pc=$(find "$prefix" -name lumitint.pc)
[ -n "$pc" ] || fail "not installed: lumitint.pc"
libdir=$(dirname "$(dirname "$pc")")
for f in liblumitint_common.a liblumitint_colour.a liblumitint_raster.a \
         cmake/lumitint/lumitintConfig.cmake cmake/lumitint/lumitintTargets.cmake; do
    [ -e "$libdir/$f" ] || fail "not installed: $f in $libdir"
done
# No archive under a generic name, and nothing that points back to this machine's build.
for f in libcommon.a libcolour.a libraster.a libpixels.a; do
    [ -e "$libdir/$f" ] && fail "installed under a generic name: $f"
done
for f in "$pc" "$libdir"/cmake/lumitint/*.cmake; do
    for path in "$build" "$source" "$work/staged" libgd.a; do
        if grep -q -F "$path" "$f"; then fail "$f names $path"; fi
    done
done

printf 'P2 2 1 4 1 3\n' > "$work/in.pgm"
want="2 elements read.
2 x 1, first sample 0.25 -> rgb 0.5 1 0"
check() {
    have=$("$1" "$work/in.pgm")
    if [ "$have" != "$want" ]; then
        printf '%s\nhave:\n%s\nwant:\n%s\n' "$1" "$have" "$want"
        exit 1
    fi
}

# With CMake.
cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
check "$work/cmake-consumer/consumer"

# With pkg-config alone.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs lumitint)
# shellcheck disable=SC2086
"$cxx" -std=c++20 -o "$work/pc-consumer" "$source/tests/install/consumer/consumer.cpp" $flags
check "$work/pc-consumer"

# Each installed header compiles by itself.
for header in $(cd "$prefix/include/lumitint" && find . -name '*.h' | sort); do
    printf '#include "%s"\n' "${header#./}" > "$work/header.cpp"
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 -fsyntax-only $(pkg-config --cflags lumitint) "$work/header.cpp" ||
        fail "installed header $header does not compile by itself"
done

"$prefix/bin/lumitint" 2>/dev/null && fail "lumitint without arguments succeeded"
echo "install test passed"
