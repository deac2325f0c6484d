#include "credentials/keyring.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "util/utf8.h"

namespace zorv::credentials::keyring {

namespace {

constexpr const char* k_service = "zorv";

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
std::string take_reason(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string reason = error->message != nullptr ? error->message : std::string(fallback);
  g_error_free(error);
  return reason;
}

// The attribute values must be UTF-8 strings without NUL; libsecret would reject or cut them.
Status check_account(std::string_view account) {
  if (account.empty()) return fail("Failed to create keyring entry", "the account name is empty");
  if (!utf8::is_valid(account) || account.find('\0') != std::string_view::npos) {
    return fail("Failed to create keyring entry", "the account name is not valid UTF-8 text");
  }
  return {};
}

}  // namespace

Result<std::string> lookup(std::string_view account) {
  if (auto ok = check_account(account); !ok) return std::unexpected(ok.error());
  const std::string user(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", k_service, "username",
                                              user.c_str(), nullptr);
  if (secret == nullptr) {
    // Without an error this is either no entry or a locked collection: libsecret cannot tell.
    return fail("Failed to retrieve API key from keyring",
                take_reason(error, "no matching entry found in the Secret Service (or its collection is locked)"));
  }
  std::string value(secret);
  secret_password_free(secret);
  if (error != nullptr) g_error_free(error);
  return value;
}

Status store(std::string_view account, std::string_view secret) {
  if (auto ok = check_account(account); !ok) return ok;
  if (secret.find('\0') != std::string_view::npos) {
    return fail("Failed to save API key to keyring", "the key contains a NUL character");
  }
  const std::string user(account), password(secret);
  const std::string label = fmt::format("zorv API key ({})", user);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     password.c_str(), nullptr, &error, "service", k_service,
                                                     "username", user.c_str(), nullptr);
  if (!stored || error != nullptr) {
    return fail("Failed to save API key to keyring", take_reason(error, "the Secret Service did not store the entry"));
  }
  return {};
}

Status remove(std::string_view account) {
  if (auto ok = check_account(account); !ok) return ok;
  const std::string user(account);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", k_service, "username", user.c_str(), nullptr);
  if (error != nullptr) return fail("Failed to delete API key from keyring", take_reason(error, ""));
  return {};
}

}  // namespace zorv::credentials::keyring
