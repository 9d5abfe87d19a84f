#!/bin/sh
# Installs the build into a fresh prefix and builds and runs a small project against it.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/lumitint bin/hfconvert share/man/man1/lumitint.1 share/man/man1/hfconvert.1 \
         include/lumitint/raster/raster.h include/lumitint/colour/colour.h \
         lib/cmake/lumitint/lumitintConfig.cmake; do
    [ -e "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

cmake -S "$source/tests/install/consumer" -B "$work/consumer" \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null

printf 'P2 2 1 4 1 3\n' > "$work/in.pgm"
have=$("$work/consumer/consumer" "$work/in.pgm")
want="2 elements read.
2 x 1, first sample 0.25 -> rgb 0.5 1 0"
if [ "$have" != "$want" ]; then
    printf 'have:\n%s\nwant:\n%s\n' "$have" "$want"
    exit 1
fi
"$work/prefix/bin/lumitint" 2>/dev/null && exit 1
echo "install test passed"
