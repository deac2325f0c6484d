#!/usr/bin/env bash
# Installs the Debian packages zorv needs to build and test, when any is missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libtomlplusplus-dev libyaml-cpp-dev libre2-dev libcli11-dev libspdlog-dev libfmt-dev
  libsecret-1-dev libseccomp-dev libcpp-httplib-dev libgtest-dev libgmock-dev gnome-keyring dbus dbus-x11
  libsecret-tools openssl git ca-certificates
  # tests: the order of fsync and rename in a save is traced
  strace
  # fuzzing: libFuzzer, ASan and UBSan for clang 16 (clang 14 cannot compile std::expected)
  clang-16 libclang-rt-16-dev llvm
  # packaging: the man page, the completion scripts in their shells, the .deb (dpkg-shlibdeps needs
  # `file`) and a clean root
  man-db groff-base bash-completion zsh fish dpkg-dev binutils file debootstrap debian-archive-keyring)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The MCP reference servers the tests run are Node programs (scripts/install-reference-servers.sh).
# Judged by the commands, not by dpkg: a Node from elsewhere brings its own npm, which Debian's
# npm package would conflict with.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
