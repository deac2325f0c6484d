/*
 * Reads and saves API keys in the credentials file or the OS keyring, as each call's KeyStore
 * chooses, and ranks where a key comes from for display. The environment ranks first, then the
 * profile-scoped account, then the provider-wide account. Store errors along the way count as no
 * key.
 */
#include "credentials/api_keys.h"

#include "credentials/accounts.h"
#include "credentials/credentials_file.h"
#include "credentials/keyring.h"
#include "providers/catalog.h"
#include "util/env.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::credentials {

Result<std::string> get_api_key(std::string_view account, KeyStore store) {
  if (store == KeyStore::Keyring) return keyring::lookup(account);
  auto accounts = load_credentials();
  if (!accounts) return std::unexpected(accounts.error());
  const auto found = accounts->find(account);
  // A missing account is an error, like a missing keyring entry, so find_api_key treats both
  // stores the same way.
  if (found == accounts->end()) return fail("No API key found for account");
  return found->second;
}

Status save_api_key(std::string_view account, std::string_view key, KeyStore store) {
  if (store == KeyStore::Keyring) return keyring::store(account, key);
  return save_to_credentials_file(account, key);
}

std::optional<std::string> env_api_key(std::string_view provider) {
  for (const std::string_view name : providers::provider_env_vars(provider)) {
    auto value = env::get(std::string(name).c_str());
    if (value && utf8::is_valid(*value) && !text::is_blank(*value)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> find_api_key(std::string_view profile, std::string_view provider, KeyStore store,
                                        BlankKey blank) {
  // For profile `work`, the account "work:<canonical provider>" is tried first, then the canonical
  // provider alone. A store error or a skipped blank key moves on to the next account.
  for (const auto& account : {profile_account(profile, provider), provider_account(provider)}) {
    auto key = get_api_key(account, store);
    if (key && (blank == BlankKey::Found || !text::is_blank(*key))) return std::move(*key);
  }
  return std::nullopt;
}

KeyStatus key_status(std::string_view profile, std::string_view provider, KeyStore store) {
  // A key in the environment wins even when a stored key also exists.
  if (env_api_key(provider)) return KeyStatus::FromEnv;
  if (find_api_key(profile, provider, store, BlankKey::Skipped)) return KeyStatus::Configured;
  return KeyStatus::Missing;
}

}  // namespace zorv::credentials
