#!/usr/bin/env bash
# Installs what is missing, builds zorv and its tests, and runs the whole suite inside a
# private D-Bus session with an unlocked gnome-keyring (for the OS credential store tests).
# With ZORV_SANITIZE=1 the build uses AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

if [ "${ZORV_SANITIZE:-0}" = 1 ]; then
  build_dir="$root/build-sanitize"
  BUILD_DIR="$build_dir" "$root/scripts/build.sh" -DZORV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
  build_dir="$root/build"
  BUILD_DIR="$build_dir" "$root/scripts/build.sh" -DZORV_SANITIZE=OFF -DZORV_BUILD_TESTS=ON
fi

# The MCP reference servers for the end-to-end tests; when they cannot be installed (no network
# on a first run) those tests say so: they fail under CI=true and are skipped otherwise.
"$root/scripts/install-reference-servers.sh" "$build_dir" ||
  echo "[test] Warning: the MCP reference servers could not be installed" >&2

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$root/scripts/with-keyring.sh" ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
