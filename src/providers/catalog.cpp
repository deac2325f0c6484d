/*
 * Holds the fixed table of the 13 supported providers: for each, its client family, default
 * endpoint, whether a key is needed and the environment variables to search for it. Every lookup
 * goes through `find_provider`, which first applies `canonical_provider` (trim, lower-case,
 * resolve aliases) and then scans the table in order. The predicates differ mainly in what they
 * answer for unknown names.
 */
#include "providers/catalog.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace zorv::providers {

namespace {

using namespace std::string_view_literals;

// Listed in lookup order; anthropic, google, kimi and openai-compatible each have two.
constexpr std::array kPoeVars = {"POE_API_KEY"sv};
constexpr std::array kOpenAiVars = {"OPENAI_API_KEY"sv};
constexpr std::array kAnthropicVars = {"ANTHROPIC_API_KEY"sv, "CLAUDE_API_KEY"sv};
constexpr std::array kGoogleVars = {"GEMINI_API_KEY"sv, "GOOGLE_API_KEY"sv};
constexpr std::array kXaiVars = {"XAI_API_KEY"sv};
constexpr std::array kOpenRouterVars = {"OPENROUTER_API_KEY"sv};
constexpr std::array kOllamaVars = {"OLLAMA_API_KEY"sv};
constexpr std::array kDeepSeekVars = {"DEEPSEEK_API_KEY"sv};
constexpr std::array kMiniMaxVars = {"MINIMAX_API_KEY"sv};
constexpr std::array kKimiVars = {"KIMI_API_KEY"sv, "MOONSHOT_API_KEY"sv};
constexpr std::array kZaiVars = {"ZAI_API_KEY"sv};
constexpr std::array kCompatVars = {"ZORV_OPENAI_COMPAT_API_KEY"sv, "OPENAI_COMPAT_API_KEY"sv};

using F = ProviderFamily;

// Table order is the order of listings and the automatic choice. ollama is the only entry not
// requiring a key; bedrock has neither a default endpoint nor key variables.
const std::array<CatalogEntry, 13> kCatalog = {{
    {"poe", F::Poe, "https://api.poe.com/v1/chat/completions", true, kPoeVars},
    {"openai", F::OpenAiCompatible, "https://api.openai.com/v1", true, kOpenAiVars},
    {"anthropic", F::Anthropic, "https://api.anthropic.com/v1/messages", true, kAnthropicVars},
    {"google", F::Google, "https://generativelanguage.googleapis.com", true, kGoogleVars},
    {"xai", F::OpenAiCompatible, "https://api.x.ai/v1", true, kXaiVars},
    {"openrouter", F::OpenAiCompatible, "https://openrouter.ai/api/v1", true, kOpenRouterVars},
    {"ollama", F::OpenAiCompatible, "http://localhost:11434/v1", false, kOllamaVars},
    {"deepseek", F::OpenAiCompatible, "https://api.deepseek.com/v1", true, kDeepSeekVars},
    {"minimax", F::OpenAiCompatible, "https://api.minimax.io/v1", true, kMiniMaxVars},
    {"kimi", F::OpenAiCompatible, "https://api.moonshot.ai/v1", true, kKimiVars},
    {"zai", F::OpenAiCompatible, "https://api.z.ai/v1", true, kZaiVars},
    {"bedrock", F::OpenAiCompatible, "", true, {}},
    {"openai-compatible", F::OpenAiCompatible, "", true, kCompatVars},
}};

// Kept by hand in the same names and order as kCatalog; it is not derived from it.
constexpr std::array<std::string_view, 13> kNames = {
    "poe", "openai", "anthropic", "google", "xai", "openrouter", "ollama",
    "deepseek", "minimax", "kimi", "zai", "bedrock", "openai-compatible"};

// Keys are compared after trimming and lower-casing, so they are lower-case; only the ends are
// trimmed, so "aws bedrock" keeps its inner space.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kAliases = {{
    {"claude", "anthropic"},
    {"gemini", "google"},
    {"google-gemini", "google"},
    {"x.ai", "xai"},
    {"aws-bedrock", "bedrock"},
    {"aws_bedrock", "bedrock"},
    {"amazon-bedrock", "bedrock"},
    {"amazon_bedrock", "bedrock"},
    {"aws bedrock", "bedrock"},
    {"z.ai", "zai"},
    {"z-ai", "zai"},
    {"openai_compatible", "openai-compatible"},
    {"openai-compat", "openai-compatible"},
    {"openai_compat", "openai-compatible"},
    {"openai compat", "openai-compatible"},
}};

}  // namespace

std::span<const CatalogEntry> catalog() { return kCatalog; }

std::span<const std::string_view> supported_providers() { return kNames; }

std::optional<std::string> canonical_provider(std::string_view name) {
  // Example: " Claude " becomes "claude", which resolves to "anthropic"; "Mistral" passes through
  // as "mistral".
  std::string lowered = text::to_lower_ascii(text::trim(name));
  if (lowered.empty()) return std::nullopt;
  for (const auto& [alias, canonical] : kAliases) {
    if (lowered == alias) return std::string(canonical);
  }
  return lowered;
}

const CatalogEntry* find_provider(std::string_view name) {
  const auto canonical = canonical_provider(name);
  // Only a blank name has no canonical form; the raw name is then compared and matches no entry.
  const std::string_view key = canonical ? std::string_view(*canonical) : name;
  for (const auto& entry : kCatalog) {
    if (entry.name == key) return &entry;
  }
  return nullptr;
}

std::optional<std::string> default_base_url(std::string_view name) {
  const auto* entry = find_provider(name);
  // bedrock and openai-compatible have empty endpoints and give nothing here.
  if (entry == nullptr || entry->default_base_url.empty()) return std::nullopt;
  return std::string(entry->default_base_url);
}

bool requires_api_key(std::string_view name) {
  const auto* entry = find_provider(name);
  // Unknown names count as needing a key.
  return entry == nullptr || entry->requires_api_key;
}

bool is_openai_compatible(std::string_view name) {
  const auto* entry = find_provider(name);
  return entry != nullptr && entry->family == ProviderFamily::OpenAiCompatible;
}

bool needs_base_url(std::string_view name) {
  const auto* entry = find_provider(name);
  // True only for bedrock and openai-compatible.
  return entry != nullptr && entry->family == ProviderFamily::OpenAiCompatible && entry->default_base_url.empty();
}

bool takes_base_url(std::string_view name) {
  const auto* entry = find_provider(name);
  // Unknown names give false, as does poe.
  return entry != nullptr && entry->family != ProviderFamily::Poe;
}

std::span<const std::string_view> provider_env_vars(std::string_view name) {
  const auto* entry = find_provider(name);
  // Unknown names give an empty span, as does bedrock's empty list.
  if (entry == nullptr) return {};
  return entry->env_vars;
}

}  // namespace zorv::providers
