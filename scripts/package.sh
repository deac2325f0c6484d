#!/usr/bin/env bash
# Builds zorv (optimised, as Debian builds: -O2, stripped when packed) and packs it as a Debian
# package in build-package/ (or $BUILD_DIR); prints the path of the .deb.
# Install it with: sudo apt install ./build-package/zorv_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build_dir="${BUILD_DIR:-$root/build-package}"
BUILD_DIR="$build_dir" "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=OFF -DZORV_BUILD_TESTS=OFF >&2
rm -f "$build_dir"/zorv_*.deb
(cd "$build_dir" && cpack --config CPackConfig.cmake >&2)
ls "$build_dir"/zorv_*.deb
