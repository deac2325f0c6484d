#!/usr/bin/env bash
# Installs what is missing, builds zorv and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
BUILD_DIR="$root/build" "$root/scripts/build.sh" -DZORV_BUILD_TESTS=OFF >&2
exec "$root/build/zorv" "$@"
