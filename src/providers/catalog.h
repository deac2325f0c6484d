#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorv::providers {

// The client family that speaks a provider's protocol.
enum class ProviderFamily { Poe, OpenAiCompatible, Anthropic, Google };

// What Zorv knows about one provider.
struct CatalogEntry {
  std::string_view name;
  ProviderFamily family;
  // Empty when the provider has no default endpoint and a base URL must be configured.
  std::string_view default_base_url;
  bool requires_api_key;
  // Environment variables that may hold the key, in lookup order.
  std::span<const std::string_view> env_vars;
};

// Every provider, in catalogue order (the order of listings and of the automatic choice).
std::span<const CatalogEntry> catalog();

// The catalogue entry of `name` after `canonical_provider`, or nullptr for unknown names.
const CatalogEntry* find_provider(std::string_view name);

// The 13 provider names in catalogue order.
std::span<const std::string_view> supported_providers();

// `name` trimmed and lower-cased, with aliases ("claude", "gemini", ...) resolved; nothing
// when the name is blank. Unknown names pass through.
std::optional<std::string> canonical_provider(std::string_view name);

// The default endpoint of `name`, or nothing.
std::optional<std::string> default_base_url(std::string_view name);

// False only for ollama; true for every other name, unknown and blank ones included.
bool requires_api_key(std::string_view name);

// Whether `name` is served by the OpenAI-compatible client.
bool is_openai_compatible(std::string_view name);

// Whether `name` is OpenAI-compatible and has no default endpoint (bedrock, openai-compatible).
bool needs_base_url(std::string_view name);

// Whether the client of `name` accepts a configured base URL: every catalogue provider but poe,
// whose endpoint is fixed.
bool takes_base_url(std::string_view name);

// The environment variables that may hold the key of `name`; empty for bedrock and unknown names.
std::span<const std::string_view> provider_env_vars(std::string_view name);

}  // namespace zorv::providers
