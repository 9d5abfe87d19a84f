# Sourced by install_test.sh and deb_test.sh: builds the consumer project against an installed
# lumitint and runs it, twice: with CMake (find_package) and with a plain compiler command line
# from `pkg-config --cflags --libs lumitint`. Also compiles every installed header on its own.
# The caller sets work (a scratch folder), source (the source tree), cxx, and fail().
# shellcheck shell=sh disable=SC2154

# consume PREFIX LIBDIR: the installation's prefix and its library folder.
consume() {
    c_prefix=$1
    c_libdir=$2
    printf 'P2 2 1 4 1 3\n' > "$work/in.pgm"
    # The shared library is found in LIBDIR, before any other copy on the machine.
    export LD_LIBRARY_PATH="$c_libdir"

    cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" \
          -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$c_prefix" >/dev/null ||
        fail "the consumer does not configure with CMake"
    cmake --build "$work/cmake-consumer" >/dev/null || fail "the consumer does not build with CMake"
    consume_check "$work/cmake-consumer/consumer"

    export PKG_CONFIG_PATH="$c_libdir/pkgconfig"
    flags=$(pkg-config --cflags --libs lumitint) || fail "pkg-config does not find lumitint"
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 -o "$work/pc-consumer" "$source/tests/install/consumer/consumer.cpp" $flags ||
        fail "the consumer does not build with pkg-config's flags: $flags"
    consume_check "$work/pc-consumer"

    for header in $(cd "$c_prefix/include/lumitint" && find . -name '*.h' | sort); do
        printf '#include "%s"\n' "${header#./}" > "$work/header.cpp"
        # shellcheck disable=SC2046
        "$cxx" -std=c++20 -fsyntax-only $(pkg-config --cflags lumitint) "$work/header.cpp" ||
            fail "installed header $header does not compile by itself"
    done
    unset LD_LIBRARY_PATH PKG_CONFIG_PATH
}

# consume_check PROGRAM: its output, and the library it runs with when that is shared.
consume_check() {
    have=$("$1" "$work/in.pgm") || fail "$1 failed"
    want="2 elements read.
2 x 1, first sample 0.25 -> rgb 0.5 1 0"
    [ "$have" = "$want" ] || fail "$(printf '%s\nhave:\n%s\nwant:\n%s' "$1" "$have" "$want")"
    if loaded=$(ldd "$1" | grep -F liblumitint); then
        case $loaded in
            *" $c_libdir/liblumitint.so."*) ;;
            *) fail "$1 does not run with the installed library: $loaded" ;;
        esac
    fi
}
