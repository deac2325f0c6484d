/*
 * Holds the single table that maps each profile key to its ProfileConfigFile field. profile_keys
 * exposes the table, and has_settings walks it by dispatching on each field's type.
 */
#include "config/records.h"

#include <array>

#include "util/overloaded.h"
#include "util/text.h"

namespace zorv::config {

namespace {

using P = ProfileConfigFile;

// The array size must equal the number of entries. Entries follow writing order, with the two
// tables last.
const std::array<ProfileKey, 13> kProfileKeys = {{
    {"provider", &P::provider},
    {"providers", &P::providers},
    {"default_provider", &P::default_provider},
    {"default_model", &P::default_model},
    {"provider_base_url", &P::provider_base_url},
    {"tool_mode", &P::tool_mode},
    {"no_tools", &P::no_tools},
    {"auto_approve", &P::auto_approve},
    {"max_retries", &P::max_retries},
    {"sandbox", &P::sandbox},
    {"sandbox_network", &P::sandbox_network},
    {"tool_permissions", &P::tool_permissions},
    {"mcp_servers", &P::mcp_servers},
}};

}  // namespace

std::span<const ProfileKey> profile_keys() { return kProfileKeys; }

bool has_settings(const ProfileConfigFile& profile) {
  for (const ProfileKey& key : kProfileKeys) {
    // Dispatches on the member pointer's type. Text counts only when it is not blank, so
    // whitespace alone is unset, and a false bool counts as unset. An optional counts as soon as
    // it is present, even `sandbox_network = false` or `max_retries = 0`.
    const bool set = std::visit(
        Overloaded{
            [&](std::string P::*text) { return !text::is_blank(profile.*text); },
            [&](std::vector<std::string> P::*list) { return !(profile.*list).empty(); },
            [&](std::optional<std::string> P::*text) { return (profile.*text).has_value(); },
            [&](bool P::*flag) { return profile.*flag; },
            [&](std::optional<std::int64_t> P::*number) { return (profile.*number).has_value(); },
            [&](std::optional<bool> P::*flag) { return (profile.*flag).has_value(); },
            [&](TomlTable P::*table) { return !(profile.*table).empty(); },
        },
        key.field);
    // Returns at the first set key; a profile with every field at its default yields false.
    if (set) return true;
  }
  return false;
}

}  // namespace zorv::config
