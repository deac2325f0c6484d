#!/usr/bin/env bash
# Configures and builds zorv into build/ (or the directory given as $BUILD_DIR).
# Extra CMake options may follow, e.g. -DZORV_SANITIZE=ON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build_dir" -G Ninja "$@" >/dev/null
ninja -C "$build_dir"
