# Set-up shared by the bench scripts, sourced after `set -euo pipefail`: the built programs (in
# build/, or $BUILD_DIR as for scripts/build.sh), a scratch home for zorv (removed on exit, with
# the model server), and the local model.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
zorv="$build_dir/zorv"
server="$build_dir/bench/bench_model_server"
work="$(mktemp -d)"
trap 'kill "${server_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" CI=true
export ZORV_OPENAI_COMPAT_API_KEY=bench
mkdir -p "$XDG_CONFIG_HOME/zorv"

# Writes config.toml for the model at URL $1, with tool_mode $2.
write_config() {
  cat > "$XDG_CONFIG_HOME/zorv/config.toml" <<TOML
default_profile = "default"
active_profile = "default"
provider = "openai-compatible"
providers = ["openai-compatible"]
default_model = "bench"
provider_base_url = "$1"
tool_mode = "$2"
TOML
}

# (Re)starts the model server with arguments "$@" and points config.toml at it; sets $port.
start_model() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  coproc SERVER { exec "$server" "$@" 2>/dev/null; }
  server_pid=$SERVER_PID
  read -r port <&"${SERVER[0]}"
  sed -i "s|^provider_base_url = .*|provider_base_url = \"http://127.0.0.1:$port/v1\"|" "$XDG_CONFIG_HOME/zorv/config.toml"
}
