/*
 * Turns a provider name, an API key and an optional base URL into a client object, without network
 * access. The name is mapped to its catalogue spelling, and the catalogue entry's family picks the
 * client class. Each family has its own rules for the key and the URL; an unknown name fails with
 * the list of supported providers.
 */
#include "providers/factory.h"

#include <fmt/format.h>

#include "providers/anthropic.h"
#include "providers/catalog.h"
#include "providers/google.h"
#include "providers/openai_compatible.h"
#include "providers/poe.h"
#include "util/text.h"

namespace zorv::providers {

namespace {

// The override trimmed, or nothing when it is absent or blank.
std::optional<std::string> override_url(std::optional<std::string_view> base_url) {
  // An absent or whitespace-only override counts as no override, so callers fall back to a default
  // instead of using an empty URL.
  if (!base_url || text::is_blank(*base_url)) return std::nullopt;
  return std::string(text::trim(*base_url));
}

Result<std::unique_ptr<Provider>> openai_compatible(const std::string& name, std::string_view api_key,
                                                    std::optional<std::string_view> base_url) {
  std::optional<std::string> base = override_url(base_url);
  // The base URL comes from the trimmed override first, then the provider's own default. Only when
  // both are missing does the request fail.
  if (!base) base = default_base_url(name);
  if (!base) return fail(fmt::format("Provider '{}' requires a base URL. Configure `provider_base_url`.", name));
  std::string_view trimmed = *base;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string endpoint = trimmed.ends_with("/chat/completions") ? std::string(trimmed)
                                                                : fmt::format("{}/chat/completions", trimmed);
  std::optional<std::string> key;
  // A blank key is treated as no key, so providers that need none send none.
  if (!text::is_blank(api_key)) key = std::string(text::trim(api_key));
  if (requires_api_key(name) && !key) {
    return fail(fmt::format("Provider '{}' requires an API key. Set it via keyring or env var.", name));
  }
  return std::make_unique<OpenAiCompatibleClient>(name, std::move(endpoint), std::move(key));
}

}  // namespace

Result<std::unique_ptr<Provider>> create_provider(std::string_view provider_name, std::string_view api_key,
                                                  std::optional<std::string_view> base_url) {
  // A name the catalogue cannot canonicalise is looked up as typed, so the error message shows the
  // caller's spelling.
  const std::string name = canonical_provider(provider_name).value_or(std::string(provider_name));
  const CatalogEntry* entry = find_provider(name);
  if (entry == nullptr) {
    return fail(fmt::format("Provider '{}' is not supported. Supported: {}", name,
                            text::join(supported_providers(), ", ")));
  }
  switch (entry->family) {
    case ProviderFamily::Poe:
      // The Poe client gets the key untrimmed and possibly empty, and `base_url` is not used in
      // this branch.
      return std::make_unique<PoeClient>(std::string(api_key));
    case ProviderFamily::Anthropic: {
      const std::string_view key = text::trim(api_key);
      if (key.empty()) return fail("Anthropic provider requires an API key");
      std::string endpoint = override_url(base_url).value_or(std::string(entry->default_base_url));
      return std::make_unique<AnthropicClient>(std::string(key), std::move(endpoint));
    }
    case ProviderFamily::Google: {
      const std::string_view key = text::trim(api_key);
      if (key.empty()) return fail("Google provider requires an API key");
      std::string base = override_url(base_url).value_or(std::string(entry->default_base_url));
      return std::make_unique<GoogleClient>(std::string(key), std::move(base));
    }
    case ProviderFamily::OpenAiCompatible:
      return openai_compatible(name, api_key, base_url);
  }
  // This is reached only when `entry->family` matches none of the cases above.
  return fail(fmt::format("Provider '{}' is not supported. Supported: {}", name,
                          text::join(supported_providers(), ", ")));
}

}  // namespace zorv::providers
