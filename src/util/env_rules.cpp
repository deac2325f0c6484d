#include "util/env_rules.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace zorv::env_rules {

namespace {

using namespace std::string_view_literals;

// Variables a .env file may not set, by exact name.
constexpr std::array kDotenvBlockedNames = {
    // Where settings, keys and the keyring are found.
    "HOME"sv,
    "DBUS_SESSION_BUS_ADDRESS"sv,
    "DBUS_SYSTEM_BUS_ADDRESS"sv,
    // Which certificates are trusted, and where libcurl would write the TLS session keys.
    "SSL_CERT_FILE"sv,
    "SSL_CERT_DIR"sv,
    "CURL_CA_BUNDLE"sv,
    "SSLKEYLOGFILE"sv,
    // Code OpenSSL loads into zorv itself.
    "OPENSSL_CONF"sv,
    "OPENSSL_MODULES"sv,
    "OPENSSL_ENGINES"sv,
    // How programs and their libraries are found and loaded.
    "PATH"sv,
    "GCONV_PATH"sv,
    "GLIBC_TUNABLES"sv,
    // Modules GLib loads for libsecret.
    "GIO_EXTRA_MODULES"sv,
    "GIO_MODULE_DIR"sv,
    // Start-up files and the shell of the commands zorv runs.
    "BASH_ENV"sv,
    "ENV"sv,
    "SHELL"sv,
};

// Variables a .env file may not set, by the start of their name.
constexpr std::array kDotenvBlockedPrefixes = {
    // XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and the rest of the family.
    "XDG_"sv,
    // The dynamic loader's LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT, ...
    "LD_"sv,
    // GIT_DIR, GIT_CONFIG_*, GIT_EXEC_PATH, GIT_SSH_COMMAND, ...
    "GIT_"sv,
};

// Filled once at start-up, before any thread or child; read for every child.
std::mutex g_withheld_mutex;
std::vector<std::string> g_withheld;

}  // namespace

bool dotenv_may_set(std::string_view name) {
  if (std::find(kDotenvBlockedNames.begin(), kDotenvBlockedNames.end(), name) != kDotenvBlockedNames.end()) {
    return false;
  }
  return std::none_of(kDotenvBlockedPrefixes.begin(), kDotenvBlockedPrefixes.end(),
                      [name](std::string_view prefix) { return name.starts_with(prefix); });
}

void withhold_from_children(std::string_view name) {
  std::lock_guard lock(g_withheld_mutex);
  if (std::find(g_withheld.begin(), g_withheld.end(), name) == g_withheld.end()) g_withheld.emplace_back(name);
}

bool withheld_from_children(std::string_view name) {
  std::lock_guard lock(g_withheld_mutex);
  return std::find(g_withheld.begin(), g_withheld.end(), name) != g_withheld.end();
}

}  // namespace zorv::env_rules
