#!/bin/sh
# tools/setup.sh for a user who cannot install: run as an ordinary user (nobody, when the tests
# run as root) with a package that is not installed, once with no sudo on PATH and once with a
# sudo that refuses. Each run must name the missing package, give the apt-get command that
# installs it, and exit with status 1. PATH holds only the few programs the script needs, and
# stand-ins for apt-get and sudo that install nothing and leave a mark when called.
# Usage: setup_test.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$source/tools/setup.sh" "$work/setup.sh"
mkdir "$work/marks" "$work/bin"
chmod 777 "$work/marks"
for tool in dpkg-query grep id; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
cat > "$work/bin/apt-get" <<STANDIN
#!/bin/sh
echo "apt-get \$*" >> "$work/marks/calls"
exit 0
STANDIN
chmod 755 "$work/bin/apt-get"

package=lumitint-test-package-that-is-not-installed
failures=0
fail() { echo "FAIL ($1): $2"; failures=$((failures + 1)); }

# run NAME EXPECTED_REASON EXPECTED_STDOUT
run() {
    set +e
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups \
            env -i PATH="$work/bin" /bin/sh "$work/setup.sh" "$package" > "$work/out" 2> "$work/err"
    else
        env -i PATH="$work/bin" /bin/sh "$work/setup.sh" "$package" > "$work/out" 2> "$work/err"
    fi
    status=$?
    set -e
    [ "$status" -eq 1 ] || fail "$1" "have status $status, want 1"
    [ "$(cat "$work/out")" = "$3" ] || fail "$1" "have stdout '$(cat "$work/out")', want '$3'"
    # The packages of the build are installed where the tests run, so only ours is missing.
    want_err="setup.sh: these packages are missing: $package
setup.sh: $2; install them as root with:
    apt-get update && apt-get install --no-install-recommends $package"
    if [ "$(cat "$work/err")" != "$want_err" ]; then
        fail "$1" "have stderr:
$(cat "$work/err")
want:
$want_err"
    fi
    if [ -e "$work/marks/calls" ]; then
        fail "$1" "apt-get was run: $(cat "$work/marks/calls")"
        rm -f "$work/marks/calls"
    fi
}

run "no sudo" "not running as root and sudo is not available" ""

cat > "$work/bin/sudo" <<STANDIN
#!/bin/sh
echo "sudo \$*" >> "$work/marks/sudo"
exit 1
STANDIN
chmod 755 "$work/bin/sudo"
run "sudo refuses" "sudo apt-get update failed" "Installing: $package"
[ -e "$work/marks/sudo" ] || fail "sudo refuses" "sudo was never tried"

[ "$failures" -eq 0 ] || exit 1
echo "setup test passed"
