#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16, ASan + UBSan, in build-fuzz/) and runs them.
#
#   scripts/fuzz.sh TARGET SECONDS   fuzz one target for SECONDS, starting from its seeds
#   scripts/fuzz.sh all SECONDS      every target: its seeds once, then SECONDS of fuzzing
#   scripts/fuzz.sh list             the target names
#
# Seeds live in fuzz/corpus/TARGET/ and are only read; what a run discovers goes to
# build-fuzz/corpus/TARGET/, and a crashing input to build-fuzz/artifacts/TARGET/. Extra
# arguments after SECONDS go to libFuzzer (e.g. -jobs=2, -max_len=65536).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

targets() {
  for f in "$root"/fuzz/*_fuzz.cpp; do
    basename "$f" _fuzz.cpp
  done
}

usage() {
  echo "usage: $0 TARGET|all SECONDS [libFuzzer options...] | $0 list" >&2
  exit 2
}

[ $# -ge 1 ] || usage
if [ "$1" = list ]; then
  targets
  exit 0
fi
[ $# -ge 2 ] || usage
target="$1"
seconds="$2"
shift 2
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
known="$(targets)"
if [ "$target" != all ] && ! grep -qx "$target" <<<"$known"; then
  echo "Unknown fuzz target '$target'; known: $(tr '\n' ' ' <<<"$known")" >&2
  exit 2
fi

"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build_dir" -G Ninja "${launcher[@]}" -DZORV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$target" = all ]; then
  mapfile -t selected < <(targets)
else
  selected=("$target")
fi
ninja -C "$build_dir" "${selected[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
command -v llvm-symbolizer >/dev/null 2>&1 && export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}"

# Runs one target: its seeds (every one must pass), then `seconds` of fuzzing.
run_target() {
  local name="$1" seeds="$root/fuzz/corpus/$1" work="$build_dir/corpus/$1" artifacts="$build_dir/artifacts/$1/"
  shift
  mkdir -p "$work" "$artifacts"
  local log="$build_dir/fuzz-$name.log"
  echo "== $name: seeds, then ${seconds}s" >&2
  if ! "$build_dir/fuzz/fuzz_$name" -runs=0 "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$name: a seed fails" >&2
    return 1
  fi
  [ "$seconds" -gt 0 ] || return 0
  # An input that takes seconds is a hang worth reporting, not something to wait for.
  if ! "$build_dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$artifacts" \
      -print_final_stats=1 "$@" "$work" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$name: crashed; the input is in $artifacts" >&2
    return 1
  fi
  grep -E '^stat::' "$log" | sed "s/^/$name /" >&2
}

passed=0
failed=0
for name in "${selected[@]}"; do
  if run_target "$name" "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
