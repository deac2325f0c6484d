/*
 * Carries out the `zorv profile` subcommands. It lists profiles, prints the resolved settings of
 * one profile, or has config::ConfigStore create, delete, rename, switch to or set the default
 * profile. Each store operation builds its own ConfigStore, and a confirmation line is printed
 * only when the operation succeeds; otherwise its error is returned as it is. Show resolves the
 * profile name from its argument, then --profile, then the global config.
 */
#include <cstdio>

#include <fmt/format.h>

#include "cli/commands.h"
#include "config/effective_config.h"
#include "config/profile_list.h"
#include "config/store.h"
#include "util/text.h"
#include "util/overloaded.h"

namespace zorv::cli {

namespace {

// Writes the line as it is, with no format interpretation, then adds a newline.
void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

// The lines come already formatted from profile_list_lines. A load error is returned before
// anything is printed.
Status list_profiles() {
  auto lines = config::profile_list_lines();
  if (!lines) return std::unexpected(lines.error());
  for (const auto& line : *lines) print_line(line);
  return {};
}

// The profile `zorv profile show` resolves: the given name, --profile, else the stored
// pointers. ZORV_PROFILE deliberately plays no part.
Result<std::string> profile_to_show(const std::optional<std::string>& name,
                                    const std::optional<std::string>& profile_option) {
  if (name) return *name;
  if (profile_option) return *profile_option;
  auto global = config::ConfigStore().load_global_config();
  if (!global) return std::unexpected(global.error());
  // The active profile takes precedence. For example, with active "work" and default "main",
  // "work" is shown, and "main" only when no active profile is stored.
  return global->active_profile ? *global->active_profile : global->default_profile;
}

Status show_profile(const std::optional<std::string>& name, const std::optional<std::string>& profile_option) {
  auto chosen = profile_to_show(name, profile_option);
  if (!chosen) return std::unexpected(chosen.error());
  auto config = config::load_effective_config(*chosen);
  if (!config) return std::unexpected(config.error());
  print_line(fmt::format("Profile: {}", config->profile));
  print_line(fmt::format("Providers: {}", text::join(config->providers, ", ")));
  // An unset default provider shows "(none configured)" rather than an empty value.
  print_line(fmt::format("Default provider: {}", config->default_provider.value_or("(none configured)")));
  print_line(fmt::format("Default model: {}", config->default_model));
  // A base URL that is empty or only white space shows as "(provider default)".
  print_line(fmt::format("Provider base URL: {}",
                         text::is_blank(config->provider_base_url) ? "(provider default)" : config->provider_base_url));
  print_line(fmt::format("Tool mode: {}", config->tool_mode));
  print_line(fmt::format("no_tools: {}", config->no_tools));
  print_line(fmt::format("auto_approve: {}", config->auto_approve));
  return {};
}

// Runs a store operation and, when it succeeds, prints its confirmation.
Status confirm(Status result, const std::string& confirmation) {
  // On failure nothing is printed and the store's error is passed on.
  if (result) print_line(confirmation);
  return result;
}

}  // namespace

Status run_profile_command(const ProfileCommand& command, const std::optional<std::string>& profile_option) {
  return std::visit(
      Overloaded{
          [](const profile_cmd::List&) { return list_profiles(); },
          [&](const profile_cmd::Show& c) { return show_profile(c.name, profile_option); },
          [](const profile_cmd::Create& c) {
            // Creates the profile, copying from another profile when copy_from names one.
            return confirm(config::ConfigStore().create_profile(c.name, c.copy_from), fmt::format("Profile '{}' created.", c.name));
          },
          [](const profile_cmd::Delete& c) {
            return confirm(config::ConfigStore().delete_profile(c.name), fmt::format("Profile '{}' deleted.", c.name));
          },
          [](const profile_cmd::Rename& c) {
            return confirm(config::ConfigStore().rename_profile(c.old_name, c.new_name),
                           fmt::format("Profile '{}' renamed to '{}'.", c.old_name, c.new_name));
          },
          [](const profile_cmd::Switch& c) {
            return confirm(config::ConfigStore().set_active_profile(c.name), fmt::format("Active profile set to '{}'.", c.name));
          },
          [](const profile_cmd::Default& c) {
            return confirm(config::ConfigStore().set_default_profile(c.name), fmt::format("Default profile set to '{}'.", c.name));
          },
      },
      command);
}

}  // namespace zorv::cli
