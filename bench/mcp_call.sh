#!/usr/bin/env bash
# The cost of a tool call through a local (stdio) MCP server, as zorv's time beyond the server's
# own, measured in one run (medians of 10):
#   - an agent run whose model asks at once for N calls (MCP_CALLS, default 200) of the `echo` tool
#     of a tiny server (bench_mcp_echo_server), against the same run asking for one call: the
#     difference per extra call is what one call costs in zorv, the server's work included;
#   - the least client (bench_mcp_direct_client) making the same calls to the same server, N
#     against one: what a call costs without zorv. Goal: zorv adds <= 2 ms per call.
# And start-up without servers: one prompt, with tools and without, for a profile without the
# `mcp_servers` table, one with an empty table, and (without tools, so nothing starts) one naming
# a server: the three must cost the same, in wall and CPU time. With ZORV_BEFORE=path/to/an/
# older/zorv, that binary's runs without the table are shown beside them.
# Run by hand after scripts/build.sh:  bash bench/mcp_call.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
calls="${MCP_CALLS:-200}"
echo_server="$build_dir/bench/bench_mcp_echo_server"
client="$build_dir/bench/bench_mcp_direct_client"
cd "$work"

# Starts a model server with arguments "$2"... in the background and sets variable $1 to its port.
model_pids=()
start_model_on() {
  local name=$1 fifo="$work/port.fifo"
  shift
  mkfifo "$fifo"
  "$server" "$@" >"$fifo" 2>/dev/null &
  model_pids+=($!)
  read -r "$name" <"$fifo"
  rm -f "$fifo"
}
trap 'kill "${model_pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

# Writes the profile of config directory $1 for the model on port $2, then the TOML text $3.
profile() {
  mkdir -p "$1/zorv"
  XDG_CONFIG_HOME="$1" write_config "http://127.0.0.1:$2/v1" allow
  printf '%s\n' "$3" >> "$1/zorv/config.toml"
}

bench_server="
[tool_permissions]
mcp__bench__echo = \"allow\"

[mcp_servers.bench]
command = \"$echo_server\""
start_model_on many_port mcp__bench__echo '{"text":"ping"}' 2 "$calls"
start_model_on one_port mcp__bench__echo '{"text":"ping"}' 2 1
profile "$work/many" "$many_port" "$bench_server"
profile "$work/one" "$one_port" "$bench_server"

# Each run must work: it ends well, with no warning, and the server answered every call.
check() {
  if ! "$@" >/dev/null 2>"$work/err" || grep -q Warning "$work/err"; then
    echo "this run does not work: $*" >&2; cat "$work/err" >&2; exit 1
  fi
}
for run in "many $calls" "one 1"; do
  read -r dir expected <<<"$run"
  sed -i "s|^command = .*|command = \"$echo_server\"\nargs = [\"$work/answered\"]|" "$work/$dir/zorv/config.toml"
  rm -f "$work/answered"
  check env XDG_CONFIG_HOME="$work/$dir" "$zorv" --yes agent
  answered="$(cat "$work/answered" 2>/dev/null || echo none)"
  [ "$answered" = "$expected" ] || { echo "the server answered $answered calls of $expected" >&2; exit 1; }
  sed -i '/^args = /d' "$work/$dir/zorv/config.toml"
done

hyperfine -N --warmup 3 --runs 10 --export-json "$work/calls.json" \
  "env XDG_CONFIG_HOME=$work/many $zorv --yes agent" \
  "env XDG_CONFIG_HOME=$work/one $zorv --yes agent" \
  "env XDG_CONFIG_HOME=$work/many $client $calls echo '{\"text\":\"ping\"}' $echo_server" \
  "env XDG_CONFIG_HOME=$work/one $client 1 echo '{\"text\":\"ping\"}' $echo_server" >/dev/null
python3 - "$work/calls.json" "$calls" <<'PY'
import json, sys
zorv_many, zorv_one, direct_many, direct_one = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
extra = int(sys.argv[2]) - 1
zorv = (zorv_many - zorv_one) / extra * 1000
direct = (direct_many - direct_one) / extra * 1000
print(f"zorv, agent run with {extra + 1} calls:   {zorv_many * 1000:8.1f} ms (with 1 call: {zorv_one * 1000:.1f} ms)")
print(f"direct client, {extra + 1} calls:         {direct_many * 1000:8.1f} ms (with 1 call: {direct_one * 1000:.1f} ms)")
print(f"per call: zorv {zorv:.3f} ms, direct {direct:.3f} ms = {zorv / direct if direct > 0 else float('inf'):.1f}x")
print(f"zorv's time per call beyond the server's own: {zorv - direct:.3f} ms (goal <= 2)")
PY

# Start-up without servers.
start_model_on port echo '{}' 1
profile "$work/none" "$port" ""
profile "$work/empty" "$port" "
[mcp_servers]"
profile "$work/named" "$port" "$bench_server"
commands=(
  "env XDG_CONFIG_HOME=$work/none $zorv --no-tools one"
  "env XDG_CONFIG_HOME=$work/empty $zorv --no-tools one"
  "env XDG_CONFIG_HOME=$work/named $zorv --no-tools one"
  "env XDG_CONFIG_HOME=$work/none $zorv one"
  "env XDG_CONFIG_HOME=$work/empty $zorv one"
)
labels=("no table, no tools" "empty table, no tools" "a server, no tools" "no table, tools" "empty table, tools")
if [ -n "${ZORV_BEFORE:-}" ]; then
  commands+=("env XDG_CONFIG_HOME=$work/none $ZORV_BEFORE --no-tools one" "env XDG_CONFIG_HOME=$work/none $ZORV_BEFORE one")
  labels+=("older zorv, no tools" "older zorv, tools")
fi
for command in "${commands[@]}"; do
  read -r -a words <<<"$command"
  check "${words[@]}"
done
hyperfine -N --warmup 5 --runs 40 --export-json "$work/startup.json" "${commands[@]}" >/dev/null
python3 - "$work/startup.json" "${labels[@]}" <<'PY'
import json, sys
# CPU time (user + system) holds better than wall time on a busy machine.
results = json.load(open(sys.argv[1]))["results"]
times = [r["median"] for r in results]
cpu = [r["user"] + r["system"] for r in results]
for label, t, c in zip(sys.argv[2:], times, cpu):
    base = 0 if "no tools" in label else 3
    print(f"one prompt, {label + ':':24} {t * 1000:6.2f} ms = {t / times[base]:.2f}x,"
          f" CPU {c * 1000:6.2f} ms = {c / cpu[base]:.2f}x")
PY
