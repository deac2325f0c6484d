#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "providers/catalog.h"
#include "setup/api_key_entry.h"
#include "setup/screen.h"
#include "setup/setup_steps.h"
#include "terminal/prompt.h"
#include "util/text.h"

namespace zorv::setup {

namespace {

using credentials::KeyStore;

// Shown for an endpoint that has no default; any OpenAI-style root ending in /v1 will do.
constexpr std::string_view kExampleBaseUrl = "https://your-endpoint.example.com/v1";

std::string canonical_or_same(std::string_view name) {
  return providers::canonical_provider(name).value_or(std::string(name));
}

std::string status_label(std::string_view profile, std::string_view provider, KeyStore store) {
  switch (credentials::key_status(profile, provider, store)) {
    case credentials::KeyStatus::FromEnv: return fmt::format("{} [read from env]", provider);
    case credentials::KeyStatus::Configured: return fmt::format("{} [configured]", provider);
    case credentials::KeyStatus::Missing: break;
  }
  return fmt::format("{} [not configured]", provider);
}

// The catalogue provider the user picks, or nothing on Escape.
Result<std::optional<std::string>> choose_provider(std::string_view profile, std::string_view current,
                                                   KeyStore store) {
  const auto names = providers::supported_providers();
  std::vector<std::string> items;
  // The record left on the screen is the name alone: the key state it showed is about to change.
  std::vector<std::string> recorded_as;
  items.reserve(names.size());
  for (const std::string_view name : names) {
    items.push_back(status_label(profile, name, store));
    recorded_as.emplace_back(name);
  }
  print_text(fmt::format("Hint: [read from env] = key from OPENAI_API_KEY/POE_API_KEY/etc.; {}\n",
                         store == KeyStore::Keyring
                             ? "[configured] = key in OS keyring."
                             : "[configured] = key in credentials file (~/.local/share/zorv/credentials)."));
  const auto found = std::ranges::find(names, current);
  const std::size_t initial = found == names.end() ? 0 : static_cast<std::size_t>(found - names.begin());
  auto chosen = terminal::select_item("Select provider", items, initial, recorded_as);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::optional<std::string>();
  return std::optional<std::string>(canonical_or_same(names[**chosen]));
}

// Asks for the base URL of `provider`, offering the current one or the provider's default;
// nothing when the user leaves with Escape.
Result<std::optional<std::string>> ask_base_url(std::string_view provider, std::string_view current) {
  const bool required = providers::needs_base_url(provider);
  const auto fallback = providers::default_base_url(provider);
  const std::string label = required ? fmt::format("Base URL (required, e.g. {})", kExampleBaseUrl)
                                     : std::string("Base URL (press Enter to accept default)");
  const std::string offered = !text::is_blank(current) ? std::string(current) : fallback.value_or("");
  while (true) {
    auto answer = terminal::input_text(label, offered);
    if (!answer || !*answer) return answer;
    const std::string trimmed(text::trim(**answer));
    if (trimmed.empty() && required) {
      print_text(fmt::format(
          "Provider '{}' requires an explicit base URL. Enter one or press Ctrl+C to cancel.\n", provider));
      continue;
    }
    if (trimmed.empty() && fallback) print_text(fmt::format("Using provider default base URL: {}\n", *fallback));
    return std::optional<std::string>(trimmed);
  }
}

// False when the user left the question with Escape.
Result<bool> set_base_url(config::EffectiveConfig& config) {
  if (!providers::takes_base_url(config.provider)) {
    config.provider_base_url.clear();
    return true;
  }
  auto url = ask_base_url(config.provider, config.provider_base_url);
  if (!url) return std::unexpected(url.error());
  if (!*url) return false;
  config.provider_base_url = std::move(**url);
  return true;
}

}  // namespace

Status setup_provider(config::EffectiveConfig& config, KeyRequirement requirement, KeyStore store) {
  print_heading("Provider");
  const std::string current = canonical_or_same(config.provider);
  auto chosen = choose_provider(config.profile, current, store);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) {
    print_text("No changes made.\n");
    return {};
  }
  const std::string& provider = **chosen;
  // Escape at the base URL leaves everything as it was, as Escape on the list does.
  const config::EffectiveConfig before = config;
  // A base URL belongs to the provider it was entered for.
  if (provider != current) config.provider_base_url.clear();
  config.provider = provider;
  config.providers = {provider};
  config.default_provider = provider;

  auto url = set_base_url(config);
  if (!url) return std::unexpected(url.error());
  if (!*url) {
    config = before;
    print_text("No changes made.\n");
    return {};
  }
  if (!providers::requires_api_key(provider)) {
    print_text(fmt::format(
        "Provider '{}' can run without an API key. If your endpoint needs auth, enter a key below.\n", provider));
  }
  return enter_api_key(config.profile, provider, requirement, store);
}

}  // namespace zorv::setup
