/*
 * Builds the lines of the profile listing from the default ConfigStore, tagging each name the
 * global pointers mention.
 */
#include "config/profile_list.h"

#include <fmt/format.h>

#include "config/store.h"
#include "util/text.h"

namespace zorv::config {

Result<std::vector<std::string>> profile_list_lines() {
  const ConfigStore store;
  auto names = store.list_profiles();
  if (!names) return std::unexpected(names.error());
  auto global = store.load_global_config();
  if (!global) return std::unexpected(global.error());
  // The global config is loaded before this check, so a damaged config.toml fails even when no
  // profiles exist.
  if (names->empty()) return std::vector<std::string>{"No profiles found."};
  std::vector<std::string> lines{"Profiles:"};
  for (const auto& name : *names) {
    std::vector<std::string> tags;
    if (name == global->default_profile) tags.emplace_back("default");
    if (global->active_profile == name) tags.emplace_back("active");
    lines.push_back(tags.empty() ? fmt::format("- {}", name) : fmt::format("- {} ({})", name, text::join(tags, ", ")));
  }
  return lines;
}

}  // namespace zorv::config
