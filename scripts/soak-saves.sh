#!/usr/bin/env bash
# Kills zorv with SIGKILL at random moments while it saves config.toml, a profile file or the
# credentials file, and checks after every kill that each file holds either its old or its new
# content (so it still parses), and that the credentials file and its temporary files stay 0600.
#
#   scripts/soak-saves.sh [KILLS]        (default 1000)
#
# Saves go through `zorv profile switch|default|create|rename|delete` and, for a profile file and the
# credentials file, through the test-only save driver (zorv saves keys only from its interactive
# setup). ZORV_BIN and SAVE_DRIVER override build/zorv and build/tests/save_driver. Prints one
# summary line; exits 1 when a file was corrupt or readable by others, or a save failed.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-1000}"
zorv="${ZORV_BIN:-$root/build/zorv}"
driver="${SAVE_DRIVER:-$root/build/tests/save_driver}"
for program in "$zorv" "$driver"; do
  [ -x "$program" ] || { echo "soak-saves: $program not built" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset ZORV_PROFILE CI
export LANG=C.UTF-8 LC_ALL=C.UTF-8

# A sleep of a fraction of a second without starting a process: read from a pipe nobody writes.
exec {never_fd}<> <(:)
pause() { read -r -t "$1" -u "$never_fd" _ || true; }

# Runs zorv or the driver against the state in directory $1.
in_state() {
  local state="$1"
  shift
  HOME="$state" XDG_CONFIG_HOME="$state/config" XDG_DATA_HOME="$state/data" "$@"
}

# Fills the associative array named $2 with the files of state $1 (name -> content, or the
# marker for a missing file). Temporary and lock files are left to `check_private_files`.
declare -A seen_names=()
read_state() {
  local state="$1"
  local -n into="$2"
  into=()
  local file name content
  for file in "$state"/config/zorv/* "$state"/config/zorv/.[!.]* "$state"/data/zorv/* "$state"/data/zorv/.[!.]*; do
    [ -f "$file" ] || continue
    name="${file#"$state"/}"
    case "$name" in *.tmp-* | *.lock) continue ;; esac
    content=""
    IFS= read -r -d '' content <"$file" || true
    into["$name"]="$content"
    seen_names["$name"]=1
  done
}

corrupt=0
exposed=0
failed=0
killed=0
completed=0
killed_old=0
killed_new=0
killed_mixed=0

report_file() { echo "soak-saves: run $1: $2" >&2; }

# Every file of the live state must equal its old or its new version (absence included); a save
# that completed must have left the new version everywhere.
compare_states() {
  local run="$1" status="$2" name old_text new_text now_text
  local -A now=()
  read_state "$work/live" now
  local olds=0 news=0
  for name in "${!seen_names[@]}"; do
    old_text="${old[$name]-<missing>}"
    new_text="${new[$name]-<missing>}"
    now_text="${now[$name]-<missing>}"
    [ "$old_text" = "$new_text" ] && continue
    if [ "$now_text" = "$new_text" ]; then
      news=$((news + 1))
    elif [ "$now_text" = "$old_text" ]; then
      olds=$((olds + 1))
      [ "$status" = 0 ] && { report_file "$run" "$name kept its old content after a completed save"; failed=$((failed + 1)); }
    else
      report_file "$run" "$name holds neither its old nor its new content"
      corrupt=$((corrupt + 1))
    fi
  done
  if [ "$status" = 137 ]; then
    if [ "$olds" -gt 0 ] && [ "$news" -gt 0 ]; then killed_mixed=$((killed_mixed + 1))
    elif [ "$news" -gt 0 ]; then killed_new=$((killed_new + 1))
    else killed_old=$((killed_old + 1)); fi
  fi
}

# The credentials file and every temporary copy of it must be private (0600).
stray_temps=0
check_private_files() {
  local run="$1" mode name
  local data="$work/live/data/zorv"
  while read -r mode name; do
    case "$name" in
      */credentials | */.credentials.tmp-*)
        if [ "$mode" != 600 ]; then
          report_file "$run" "$name has mode $mode"
          exposed=$((exposed + 1))
        fi ;;
    esac
  done < <(stat -c '%a %n' "$data"/credentials "$data"/.credentials.tmp-* 2>/dev/null)
  stray_temps=$(find "$work/live" -name '.*.tmp-*' | wc -l)
}

# The save of run $1: sets `command` to a zorv or driver invocation.
choose_save() {
  local run="$1" other
  local -A current=()
  read_state "$work/live" current
  case $((RANDOM % 6)) in
    0) other=a; [[ "${current[config/zorv/config.toml]-}" == *'active_profile = "a"'* ]] && other=b
       command=("$zorv" profile switch "$other") ;;
    1) other=a; [[ "${current[config/zorv/config.toml]-}" == *'default_profile = "a"'* ]] && other=b
       command=("$zorv" profile default "$other") ;;
    # Profile c is created, renamed to d and deleted in turn.
    2) if [ -n "${current[config/zorv/config.c.toml]+set}" ]; then command=("$zorv" profile rename c d)
       elif [ -n "${current[config/zorv/config.d.toml]+set}" ]; then command=("$zorv" profile delete d)
       else command=("$zorv" profile create c); fi ;;
    3) command=("$driver" profile a "model-$run") ;;
    4) command=("$driver" profile default "model-$run") ;;
    5) command=("$driver" key "acct" "sk-key-$run") ;;
  esac
}

setup() {
  mkdir -p "$work/live"
  local step
  for step in "profile create a" "profile create b" "profile switch a" "profile default b"; do
    # shellcheck disable=SC2086
    in_state "$work/live" "$zorv" $step >/dev/null || exit 2
  done
  in_state "$work/live" "$driver" key other sk-other >/dev/null || exit 2
  in_state "$work/live" "$driver" key acct sk-key-0 >/dev/null || exit 2
}

setup
declare -A old=() new=()
for ((run = 1; run <= runs; run++)); do
  choose_save "$run"
  read_state "$work/live" old

  # The same save on a copy, undisturbed, gives the new content and how long a save takes.
  rm -rf "$work/reference"
  cp -a "$work/live" "$work/reference"
  started=$EPOCHREALTIME
  if ! in_state "$work/reference" "${command[@]}" >/dev/null 2>"$work/reference.err"; then
    report_file "$run" "${command[*]##*/} failed: $(cat "$work/reference.err")"
    failed=$((failed + 1))
    continue
  fi
  took=$(( ${EPOCHREALTIME//[.,]/} - ${started//[.,]/} ))
  read_state "$work/reference" new

  # Kill at a random point of a save's usual duration (and a little beyond).
  delay_us=$(( (RANDOM * 32768 + RANDOM) % (took * 12 / 10 + 1) ))
  printf -v delay '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000))
  # Started directly (not through a function, whose subshell would be killed instead).
  live="$work/live"
  HOME="$live" XDG_CONFIG_HOME="$live/config" XDG_DATA_HOME="$live/data" "${command[@]}" >/dev/null 2>&1 &
  pid=$!
  pause "$delay"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  status=$?
  case "$status" in
    137) killed=$((killed + 1)) ;;
    0) completed=$((completed + 1)) ;;
    *) report_file "$run" "${command[*]} exited with $status"; failed=$((failed + 1)) ;;
  esac
  compare_states "$run" "$status"
  check_private_files "$run"
done

# Whatever the kills left, every file still parses and the next saves go through.
for check in "profile list" "profile show a" "profile show b" "profile show default" "profile switch a"; do
  # shellcheck disable=SC2086
  if ! in_state "$work/live" "$zorv" $check >/dev/null 2>"$work/final.err"; then
    report_file end "zorv $check failed: $(cat "$work/final.err")"
    corrupt=$((corrupt + 1))
  fi
done
if ! in_state "$work/live" "$driver" key acct sk-final 2>"$work/final.err"; then
  report_file end "saving a key failed: $(cat "$work/final.err")"
  corrupt=$((corrupt + 1))
fi
check_private_files end

echo "soak-saves: $runs saves, $killed killed (old content $killed_old, new $killed_new, some of each $killed_mixed)," \
  "$completed completed; corrupt $corrupt, world-readable $exposed, failed $failed, stray temporary files $stray_temps"
[ "$corrupt" = 0 ] && [ "$exposed" = 0 ] && [ "$failed" = 0 ]
