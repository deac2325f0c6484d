#!/usr/bin/env bash
# Installs the MCP reference servers that the end-to-end tests run zorv against into the build
# directory ($1, else $BUILD_DIR, else build/), from the committed tests/reference_servers lock:
# npm checks every package against its integrity hash before unpacking it, and no install script
# runs. Nothing is done when the installed lock matches the committed one, so a second run is
# instant and needs no network.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-${BUILD_DIR:-$root/build}}"
source_dir="$root/tests/reference_servers"
target="$build_dir/reference_servers"

if cmp -s "$source_dir/package-lock.json" "$target/installed-lock.json" &&
   cmp -s "$source_dir/package.json" "$target/package.json"; then
  exit 0
fi
command -v npm >/dev/null 2>&1 || { echo "npm is missing: run scripts/install-deps.sh" >&2; exit 1; }
echo "Installing the MCP reference servers into $target" >&2
rm -rf "$target"
mkdir -p "$target"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$target/"
(cd "$target" && npm ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error)
# Written last: an interrupted install is redone on the next run.
cp "$source_dir/package-lock.json" "$target/installed-lock.json"
