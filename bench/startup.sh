#!/usr/bin/env bash
# Start-up cost, as ratios against baselines measured in the same run (median of 20):
#   - `zorv --version` against a bare C++ program that prints one line (goal <= 2x);
#   - one prompt without tools to an instant local model against curl POSTing the same body to
#     the same model (goal <= 1.2x), and the peak memory of that prompt (goal <= 15 MiB).
# Run by hand after scripts/build.sh:  bash bench/startup.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"

# The bare program: the same compiler and standard library, printing its version line.
cat > "$work/bare.cpp" <<'CPP'
#include <cstdio>
int main() { std::puts("bare 1.0.0"); }
CPP
g++ -std=c++23 -O2 -o "$work/bare" "$work/bare.cpp"

# The body zorv sends, caught once by a listener that answers like the model.
python3 - "$work/body.json" "$work/capture.port" <<'PY' &
import http.server, sys
class Catch(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        open(sys.argv[1], "wb").write(body)
        reply = b'{"choices":[{"message":{"content":"{\\"state\\":\\"success\\",\\"output\\":\\"ok\\"}"}}]}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Catch)
open(sys.argv[2], "w").write(str(server.server_address[1]))
server.handle_request()
PY
for _ in $(seq 50); do [ -s "$work/capture.port" ] && break; sleep 0.1; done
write_config "http://127.0.0.1:$(cat "$work/capture.port")/v1" deny
(cd "$work" && "$zorv" --no-tools "one prompt" >/dev/null)
wait

start_model shell '{}' 1
url="http://127.0.0.1:$port/v1"
cd "$work"

hyperfine -N --warmup 5 --runs 20 --export-json "$work/times.json" \
  "$work/bare" "$zorv --version" \
  "curl -s -o /dev/null -H Authorization:\\ Bearer\\ bench -H Content-Type:\\ application/json --data-binary @body.json $url/chat/completions" \
  "$zorv --no-tools one\\ prompt" >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
t = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
bare, version, curl, prompt = t
print(f"bare C++ program:       {bare * 1000:6.2f} ms (baseline)")
print(f"zorv --version:         {version * 1000:6.2f} ms = {version / bare:.2f}x (goal <= 2x)")
print(f"curl POST:              {curl * 1000:6.2f} ms (baseline)")
print(f"zorv one prompt:        {prompt * 1000:6.2f} ms = {prompt / curl:.2f}x (goal <= 1.2x)")
PY
peak_kib="$(/usr/bin/time -f '%M' "$zorv" --no-tools "one prompt" 2>&1 >/dev/null | tail -1)"
echo "peak memory, one prompt: $(python3 -c "print(f'{$peak_kib / 1024:.1f}')") MiB (goal <= 15)"
