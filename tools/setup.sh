#!/bin/sh
# Installs the Debian packages the build and the tests need, only those that are missing.
# python3-pil and python3-scipy: the tests check that Pillow reads our GIF files and that
# SciPy reads and writes Matlab files as we do.
# Runs apt-get directly as root and through sudo otherwise.
set -eu

packages="cmake make g++ pkg-config libgtest-dev libgd-dev python3-pil python3-scipy $*"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
