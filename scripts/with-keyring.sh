#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring daemon and a
# temporary HOME and XDG_RUNTIME_DIR, so that the Secret Service is real but throwaway.
set -euo pipefail
if [ "${ZORV_IN_KEYRING_SESSION:-}" = 1 ]; then exec "$@"; fi

session_home="$(mktemp -d)"
trap 'rm -rf "$session_home"' EXIT
mkdir -p "$session_home/runtime" && chmod 700 "$session_home/runtime"
export ZORV_IN_KEYRING_SESSION=1
export ZORV_TEST_KEYRING=1
ZORV_ORIGINAL_HOME="$HOME" HOME="$session_home" XDG_RUNTIME_DIR="$session_home/runtime" \
  dbus-run-session -- bash -c '
    printf %s "zorv-test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    export HOME="$ZORV_ORIGINAL_HOME"
    exec "$@"' bash "$@"
