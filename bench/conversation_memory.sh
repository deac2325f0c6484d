#!/usr/bin/env bash
# Memory of a long conversation: 10 batches of 100 parallel `file_read` calls, each returning a
# 64 KiB file (about 64 MiB of results held in the conversation), against an instant local
# model. Prints the peak RSS of the run and its ratio to the size of the results; the goal is a
# peak of at most 1.5 x the conversation + 16 MiB.
# Run by hand after scripts/build.sh:  bash bench/conversation_memory.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"

# Lines of text, so the results need escaping in the request bodies like real files do.
python3 -c 'import sys; sys.stdout.write(("x" * 63 + "\n") * 1024)' > "$work/result.txt"
write_config "" allow
cd "$work"
batches=10 calls=100
start_model file_read '{"path":"result.txt"}' $((batches + 1)) "$calls"

/usr/bin/time -f '%M %e' -o "$work/usage" "$zorv" agent >/dev/null
read -r peak_kib seconds < "$work/usage"
results_kib=$((batches * calls * 64))
python3 - "$peak_kib" "$results_kib" "$seconds" <<'PY'
import sys
peak, results, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
goal = 1.5 * results + 16 * 1024
print(f"tool results held:  {results / 1024:.1f} MiB")
print(f"peak RSS:           {peak / 1024:.1f} MiB = {peak / results:.2f}x the results (goal <= {goal / 1024:.1f} MiB)")
print(f"wall time:          {seconds:.2f} s")
PY
