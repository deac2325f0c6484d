#!/usr/bin/env bash
# Sandbox cost: one run of 30 shell calls (`true`) against an instant local model, with the
# workspace-write sandbox (Landlock rules, the seccomp filter, the fork path) and without it,
# measured in the same run. The difference per call is what the sandbox adds (goal <= 2 ms).
# Run by hand after scripts/build.sh:  bash bench/sandbox.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"

calls=30
write_config "" allow
printf '\n[tool_permissions]\nshell = "allow"\n' >> "$XDG_CONFIG_HOME/zorv/config.toml"
mkdir -p "$work/project"
cd "$work/project"
git init -q .
start_model shell '{"command":"true"}' "$calls"

hyperfine -N --warmup 2 --runs 15 --export-json "$work/times.json" \
  "$zorv --sandbox off go" "$zorv --sandbox workspace-write go" >/dev/null
python3 - "$work/times.json" "$calls" <<'PY'
import json, sys
r = {x["command"].split()[2]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
calls = int(sys.argv[2])
off, confined = r["off"], r["workspace-write"]
print(f"{calls} shell calls, no sandbox:       {off*1000:.1f} ms")
print(f"{calls} shell calls, workspace-write:  {confined*1000:.1f} ms = {confined/off:.2f}x")
print(f"added per shell call: {(confined - off) / calls * 1000:.2f} ms (goal <= 2)")
PY
