#include "credentials/keyring.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "util/dynamic_library.h"
#include "util/utf8.h"

namespace zorv::credentials::keyring {

namespace {

// libsecret and GLib are loaded when a keyring operation first runs, so that the many
// invocations that never touch the keyring do not pay for loading them at start-up.
struct SecretApi {
  decltype(&secret_password_lookup_sync) lookup_sync = nullptr;
  decltype(&secret_password_store_sync) store_sync = nullptr;
  decltype(&secret_password_clear_sync) clear_sync = nullptr;
  decltype(&secret_password_free) password_free = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

Result<SecretApi> load_secret_api() {
  auto library = DynamicLibrary::open({"libsecret-1.so.0", "libsecret-1.so"});
  if (!library) return std::unexpected(library.error());
  SecretApi api;
  for (auto bound : {library->bind(api.lookup_sync, "secret_password_lookup_sync"),
                     library->bind(api.store_sync, "secret_password_store_sync"),
                     library->bind(api.clear_sync, "secret_password_clear_sync"),
                     library->bind(api.password_free, "secret_password_free"),
                     library->bind(api.error_free, "g_error_free")}) {
    if (!bound) return std::unexpected(bound.error());
  }
  return api;
}

// The loaded API, or why it could not be loaded (reported as the cause of the operation).
const Result<SecretApi>& secret_api() {
  static const Result<SecretApi> api = load_secret_api();
  return api;
}

std::string load_failure_reason(const Error& error) {
  return error.causes.empty() ? error.message : fmt::format("{}: {}", error.message, error.causes.front());
}

constexpr const char* kService = "zorv";

const SecretSchema* schema() {
  // Matched on the attributes only, so entries written by other tools for the same service
  // and user name are found too.
  static const SecretSchema zorv_schema = {
      "org.zorv.ApiKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &zorv_schema;
}

// The reason carried by `error`, which is freed; `fallback` when there is none.
std::string take_reason(const SecretApi& api, GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string reason = error->message != nullptr ? error->message : std::string(fallback);
  api.error_free(error);
  return reason;
}

// Addressing the entry of an account that cannot name one fails for a lookup or a save with
// this message; a removal says what it was doing instead.
constexpr std::string_view kEntryFailure = "Failed to create keyring entry";
constexpr std::string_view kRemoveFailure = "Failed to delete API key from keyring";

// The attribute values must be UTF-8 strings without NUL; libsecret would reject or cut them.
Status check_account(std::string_view account, std::string_view failure) {
  if (account.empty()) return fail(std::string(failure), "the account name is empty");
  if (!utf8::is_valid(account) || account.find('\0') != std::string_view::npos) {
    return fail(std::string(failure), "the account name is not valid UTF-8 text");
  }
  return {};
}

}  // namespace

Result<std::string> lookup(std::string_view account) {
  if (auto ok = check_account(account, kEntryFailure); !ok) return std::unexpected(ok.error());
  const auto& api = secret_api();
  if (!api) return fail("Failed to retrieve API key from keyring", load_failure_reason(api.error()));
  const std::string user(account);
  GError* error = nullptr;
  gchar* secret = api->lookup_sync(schema(), nullptr, &error, "service", kService, "username", user.c_str(), nullptr);
  if (secret == nullptr) {
    // Without an error this is either no entry or a locked collection: libsecret cannot tell.
    return fail("Failed to retrieve API key from keyring",
                take_reason(*api, error, "no matching entry found in the Secret Service (or its collection is locked)"));
  }
  std::string value(secret);
  api->password_free(secret);
  if (error != nullptr) api->error_free(error);
  return value;
}

Status store(std::string_view account, std::string_view secret) {
  if (auto ok = check_account(account, kEntryFailure); !ok) return ok;
  if (secret.find('\0') != std::string_view::npos) {
    return fail("Failed to save API key to keyring", "the key contains a NUL character");
  }
  const auto& api = secret_api();
  if (!api) return fail("Failed to save API key to keyring", load_failure_reason(api.error()));
  const std::string user(account), password(secret);
  const std::string label = fmt::format("zorv API key ({})", user);
  GError* error = nullptr;
  const gboolean stored = api->store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                          nullptr, &error, "service", kService, "username", user.c_str(), nullptr);
  if (!stored || error != nullptr) {
    return fail("Failed to save API key to keyring",
                take_reason(*api, error, "the Secret Service did not store the entry"));
  }
  return {};
}

Status remove(std::string_view account) {
  if (auto ok = check_account(account, kRemoveFailure); !ok) return ok;
  const auto& api = secret_api();
  if (!api) return fail(std::string(kRemoveFailure), load_failure_reason(api.error()));
  const std::string user(account);
  GError* error = nullptr;
  api->clear_sync(schema(), nullptr, &error, "service", kService, "username", user.c_str(), nullptr);
  if (error != nullptr) return fail(std::string(kRemoveFailure), take_reason(*api, error, ""));
  return {};
}

}  // namespace zorv::credentials::keyring
