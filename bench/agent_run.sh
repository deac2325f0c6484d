#!/usr/bin/env bash
# Agent loop cost: one run of 30 requests, each after a `file_read` returning 64 KiB, against an
# instant local model, timed against one request without tools to the same model (the baseline,
# measured in the same run). Also the peak memory of both, and of a shell command printing 10 GB.
# Run by hand after scripts/build.sh:  bash bench/agent_run.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
zorv="$root/build/zorv"
server="$root/build/bench/bench_model_server"
work="$(mktemp -d)"
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

head -c 65536 /dev/zero | tr '\0' 'a' > "$work/result.txt"
# Starts the model asking for tool $1 with arguments $2 for $3 requests; sets $port.
start_model() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  coproc SERVER { exec "$server" "$@" 2>/dev/null; }
  server_pid=$SERVER_PID
  read -r port <&"${SERVER[0]}"
  sed -i "s|^provider_base_url = .*|provider_base_url = \"http://127.0.0.1:$port/v1\"|" "$XDG_CONFIG_HOME/zorv/config.toml"
}

export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" CI=true
export ZORV_OPENAI_COMPAT_API_KEY=bench
mkdir -p "$XDG_CONFIG_HOME/zorv"
cat > "$XDG_CONFIG_HOME/zorv/config.toml" <<TOML
default_profile = "default"
active_profile = "default"
provider = "openai-compatible"
providers = ["openai-compatible"]
default_model = "bench"
provider_base_url = ""
tool_mode = "allow"

[tool_permissions]
shell = "allow"
TOML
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
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
echo "peak memory, one request:  $(peak "$zorv" --no-tools one) KiB"
echo "peak memory, agent run:    $(peak "$zorv" agent) KiB (goal <= 32768)"
start_model shell '{"command":"head -c 10000000000 /dev/zero"}' 2
echo "peak memory, 10 GB of shell output: $(peak "$zorv" agent) KiB (goal <= 32768)"
