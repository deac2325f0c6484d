#include "setup/api_key_entry.h"

#include <fmt/format.h>

#include "credentials/accounts.h"
#include "providers/catalog.h"
#include "setup/screen.h"
#include "terminal/prompt.h"
#include "util/text.h"

namespace zorv::setup {

namespace {

using credentials::KeyStore;

bool key_is_required(std::string_view profile, std::string_view provider, KeyRequirement requirement,
                     KeyStore store) {
  return requirement == KeyRequirement::Required && providers::requires_api_key(provider) &&
         credentials::key_status(profile, provider, store) == credentials::KeyStatus::Missing;
}

// The key typed; nothing when the user leaves with Escape.
Result<std::optional<std::string>> read_key(bool required) {
  const std::string_view label =
      required ? "API key (required for setup)" : "API key (leave empty to keep current value)";
  while (true) {
    auto answer = terminal::input_secret(label);
    // Escape at a key the setup cannot finish without leaves the setup, as Ctrl+C does.
    if (answer && !*answer && required) return fail("Setup cancelled: an API key is required to finish `zorv start`.");
    if (!answer || !*answer || !required || !text::is_blank(**answer)) return answer;
    print_text("An API key is required to finish `zorv start`. Enter one now or press Ctrl+C to cancel setup.\n");
  }
}

// Saves `key` under both accounts; only the profile-scoped one must succeed, the provider
// account is a convenience for other profiles.
Status save_key(std::string_view profile, std::string_view provider, std::string_view key, KeyStore store) {
  const std::string account = credentials::profile_account(profile, provider);
  if (auto saved = credentials::save_api_key(account, key, store); !saved) {
    return std::unexpected(wrap_error(std::move(saved.error()),
                                      fmt::format("Failed to save profile-scoped API key to {}",
                                                  store == KeyStore::Keyring ? "keyring" : "credentials file")));
  }
  (void)credentials::save_api_key(credentials::provider_account(provider), key, store);
  if (store == KeyStore::Keyring) {
    // A keyring may accept a secret it then refuses to give back (a locked collection);
    // finding out now beats a run that cannot find its key.
    if (auto read_back = credentials::get_api_key(account, store); !read_back) {
      return std::unexpected(wrap_error(
          std::move(read_back.error()),
          "API key was not readable from keyring after save. Check OS keyring access permissions, or run "
          "without --keyring to use the credentials file instead."));
    }
  }
  return {};
}

}  // namespace

Status enter_api_key(std::string_view profile, std::string_view provider, KeyRequirement requirement,
                     KeyStore store) {
  const bool keyring = store == KeyStore::Keyring;
  print_text(keyring ? "Security: API keys will be stored in your OS keyring (secure encrypted credential store).\n"
                     : "Security: API keys are stored in ~/.local/share/zorv/credentials (mode 0600, not in config "
                       "files).\n");
  auto key = read_key(key_is_required(profile, provider, requirement, store));
  if (!key) return std::unexpected(key.error());
  // Escape keeps the stored key, as an empty entry does.
  if (!*key || text::is_blank(**key)) return {};
  if (auto saved = save_key(profile, provider, **key, store); !saved) return saved;
  print_text(fmt::format("Saved API key for provider '{}' in {} (profile '{}').\n", provider,
                         keyring ? "OS keyring" : "credentials file", profile));
  return {};
}

}  // namespace zorv::setup
