#!/usr/bin/env bash
# Agent loop cost: one run of 30 requests, each after a `file_read` returning 64 KiB, against an
# instant local model, timed against one request without tools to the same model (the baseline,
# measured in the same run). Also the peak memory of both, and of a shell command printing 10 GB.
# Run by hand after scripts/build.sh:  bash bench/agent_run.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"

head -c 65536 /dev/zero | tr '\0' 'a' > "$work/result.txt"
write_config "" allow
printf '\n[tool_permissions]\nshell = "allow"\n' >> "$XDG_CONFIG_HOME/zorv/config.toml"
cd "$work"
start_model file_read '{"path":"result.txt"}' 30

hyperfine -N --warmup 3 --runs 20 --export-json "$work/times.json" \
  "$zorv --no-tools one" "$zorv agent" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"].split()[-1]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
base, agent = r["one"], r["agent"]
print(f"one request without tools: {base*1000:.1f} ms (baseline)")
print(f"agent run of 30 requests:  {agent*1000:.1f} ms = {agent/base:.1f}x baseline")
print(f"client time per iteration: {(agent - base) / 29 * 1000:.2f} ms (goal <= 5)")
PY
# CPU time of zorv alone (user + system, 10 runs each): unlike the wall times above, it leaves
# out the model server and waiting, and holds on a loaded machine.
cpu_ms() {
  local total=0 t
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    t=$(/usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -1)
    total=$(python3 -c "print($total + sum(map(float, '$t'.split())))")
  done
  python3 -c "print($total * 100)"
}
one_cpu=$(cpu_ms "$zorv" --no-tools one)
agent_cpu=$(cpu_ms "$zorv" agent)
python3 -c "print(f'client CPU per iteration:  {($agent_cpu - $one_cpu) / 29:.2f} ms (one request {$one_cpu:.1f} ms, agent run {$agent_cpu:.1f} ms)')"
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
echo "peak memory, one request:  $(peak "$zorv" --no-tools one) KiB"
echo "peak memory, agent run:    $(peak "$zorv" agent) KiB (goal <= 32768)"
start_model shell '{"command":"head -c 10000000000 /dev/zero"}' 2
echo "peak memory, 10 GB of shell output: $(peak "$zorv" agent) KiB (goal <= 32768)"
