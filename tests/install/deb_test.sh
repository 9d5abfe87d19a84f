#!/bin/sh
# Makes the Debian package of the build with CPack, has lintian check it (no error), installs it
# with dpkg into a throw-away root whose package database is this machine's (so that dpkg checks
# its Depends against the packages installed here), runs the programs and builds the consumer
# project (consume.sh) from there, then purges it and checks that nothing is left behind.
# LUMITINT_DEB_TEST_ROOT=/ installs it into this machine instead, one such run at a time; a
# lumitint package already there is replaced, and purged at the end.
# Exits with 77 (skipped) when not run as root or when a tool it needs is missing.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR CXX CPACK
set -eu
build=$1
source=$2
cxx=$3
cpack=$4
root=${LUMITINT_DEB_TEST_ROOT:-}

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "dpkg installs packages as root only, and this is not root"
for tool in dpkg dpkg-deb dpkg-query dpkg-shlibdeps file lintian; do
    command -v "$tool" >/dev/null 2>&1 ||
        skip "$tool is missing (tools/setup.sh installs it: dpkg-dev, file, lintian)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
. "$source/tests/install/consume.sh"

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" > "$work/cpack.log" 2>&1 ||
    fail "$(cat "$work/cpack.log")"
deb=$(find "$work/deb" -maxdepth 1 -name 'lumitint_*.deb')
[ -n "$deb" ] || fail "cpack made no package: $(cat "$work/cpack.log")"

# lintian's warnings are shown; an error fails the test.
lintian "$deb" > "$work/lintian.log" 2>&1 || true
grep -v '^running with root privileges' "$work/lintian.log" || true
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi

# What the package holds, as dpkg-deb lists it: ./usr/bin/lumitint and the rest.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' > "$work/files"
for f in /usr/bin/lumitint /usr/bin/hfconvert /usr/share/man/man1/lumitint.1.gz \
         /usr/share/man/man1/hfconvert.1.gz /usr/include/lumitint/raster/raster.h \
         /usr/share/doc/lumitint/copyright; do
    grep -q -x -F "$f" "$work/files" || fail "not in the package: $f"
done
pc=$(grep '/lumitint\.pc$' "$work/files") || fail "not in the package: lumitint.pc"
libdir=$(dirname "$(dirname "$pc")")
for f in cmake/lumitint/lumitintConfig.cmake liblumitint.so; do
    grep -q -x -F "$libdir/$f" "$work/files" || fail "not in the package: $libdir/$f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libgd libspng libtiff libopenexr; do
    case $depends in *"$lib"*) ;; *) fail "the package's Depends name no $lib: $depends" ;; esac
done

if [ "$root" = / ]; then
    dpkg_root=""
    # One such run at a time on this machine.
    exec 9> /tmp/lumitint-deb-test.lock
    flock 9
else
    root=$work/root
    dpkg_root="--root=$root"
    admin=$root/var/lib/dpkg
    mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
    touch "$admin/available"
    # This machine's packages, but for lumitint, as installed: dpkg checks the Depends on them.
    awk -v RS= -v ORS='\n\n' '!/^Package: lumitint\n/' /var/lib/dpkg/status > "$admin/status"
fi
# shellcheck disable=SC2086
dpkg $dpkg_root -i "$deb" > "$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
usr=${root%/}/usr

version=$("$usr/bin/lumitint" --version) || fail "lumitint --version failed"
case $version in "lumitint v"*) ;; *) fail "lumitint --version printed: $version" ;; esac
"$usr/bin/hfconvert" --version > /dev/null || fail "hfconvert --version failed"
# The demo, and GIF, POT and Targa planes, from the installed program: the build's pictures.
for planes in "hue.pgm sat.pgm lum.pgm" "hue.pot sat.tga lum.gif"; do
    # shellcheck disable=SC2086
    set -- $planes
    for program in installed built; do
        case $program in
            installed) lumitint=$usr/bin/lumitint ;;
            built) lumitint=$build/src/converter/lumitint ;;
        esac
        "$lumitint" "$source/examples/$1" "$source/examples/$2" "$source/examples/$3" \
            -o "$work/$program.png" > /dev/null || fail "$lumitint $planes failed"
    done
    cmp "$work/installed.png" "$work/built.png" ||
        fail "the installed lumitint makes another picture of $planes than the build's"
done
# The programs load libgd only for a GIF or POT file (src/raster/gd_loader.cpp).
for program in lumitint hfconvert; do
    if readelf -d "$usr/bin/$program" | grep -q 'NEEDED.*libgd'; then
        fail "$program links libgd"
    fi
done

consume "$usr" "${root%/}$libdir"

# shellcheck disable=SC2086
dpkg $dpkg_root --purge lumitint > "$work/dpkg.log" 2>&1 ||
    fail "dpkg --purge failed: $(cat "$work/dpkg.log")"
# Nothing of the package is left: no file, and no folder of its own.
while read -r f; do
    path=${root%/}$f
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        case $f in */lumitint | */lumitint/*) fail "left behind: $f" ;; esac
    elif [ -e "$path" ] || [ -L "$path" ]; then
        fail "left behind: $f"
    fi
done < "$work/files"
if [ -n "$dpkg_root" ]; then
    left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' \
        ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
    [ -z "$left" ] || fail "left behind in the root: $left"
fi
echo "Debian package test passed"
