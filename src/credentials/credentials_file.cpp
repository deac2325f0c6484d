#include "credentials/credentials_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/atomic_file.h"
#include "util/file_lock.h"
#include "util/text_file.h"
#include "util/user_dirs.h"
#include "util/utf8.h"

namespace zorv::credentials {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string_view json_type_name(const json& value) {
  if (value.is_array()) return "an array";
  if (value.is_string()) return "a string";
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "a boolean";
  if (value.is_null()) return "null";
  return "an object";
}

struct FileContent {
  fs::path path;
  bool exists = false;
  std::string text;
};

Result<FileContent> read_credentials_file() {
  auto path = credentials_path();
  if (!path) return std::unexpected(path.error());
  FileContent content;
  content.path = *path;
  if (!text_file::exists(*path)) return content;
  auto text = text_file::read_utf8(*path);
  if (!text) return std::unexpected(wrap_error(text.error(), "Failed to read credentials file"));
  content.exists = true;
  content.text = std::move(*text);
  return content;
}

// Creates the directory of the credentials file, owner-only (0700) when it is new; missing
// parents get the usual mode.
Status create_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (!ec && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ec.assign(errno, std::generic_category());
  if (ec) return fail("Failed to create credentials directory", ec.message());
  return {};
}

fs::path lock_path(const fs::path& file) { return file.parent_path() / ".credentials.lock"; }

}  // namespace

Result<CredentialMap> parse_credentials(const std::string& text) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    return fail(fmt::format("invalid JSON at byte {}", error.byte));
  } catch (const json::exception&) {
    // A number beyond the range of a double is reported as out_of_range, not as a parse error.
    return fail("invalid JSON: a number is out of range");
  }
  if (!document.is_object()) return fail(fmt::format("the content is {}, not a JSON object", json_type_name(document)));
  CredentialMap accounts;
  for (const auto& [account, value] : document.items()) {
    if (!value.is_string()) {
      return fail(fmt::format("the value of account '{}' is {}, not a string", account, json_type_name(value)));
    }
    accounts.insert_or_assign(account, value.get<std::string>());
  }
  return accounts;
}

Result<fs::path> credentials_path() {
  auto base = user_dirs::data_home();
  if (!base) return fail("Failed to determine credentials directory", base.error().message);
  return *base / "zorv" / "credentials";
}

Result<CredentialMap> load_credentials() {
  auto content = read_credentials_file();
  if (!content) return std::unexpected(content.error());
  if (!content->exists) return CredentialMap{};
  return parse_credentials(content->text).value_or(CredentialMap{});
}

Status save_to_credentials_file(std::string_view account, std::string_view key) {
  auto path = credentials_path();
  if (!path) return std::unexpected(path.error());
  if (auto created = create_private_dir(path->parent_path()); !created) return created;
  // Another process saving a key at the same time must not rewrite the file between our read
  // and our write, or one of the two keys would be lost.
  const FileLock lock(lock_path(*path));
  // A save killed before its rename leaves a temporary copy of the keys; none is in progress now.
  atomic_file::remove_stale_temporaries(*path);

  auto content = read_credentials_file();
  if (!content) return std::unexpected(content.error());
  CredentialMap accounts;
  if (content->exists) {
    auto parsed = parse_credentials(content->text);
    // Rewriting would throw away whatever the user keeps there; they must repair it first.
    if (!parsed) {
      return std::unexpected(wrap_error(
          parsed.error(),
          fmt::format("Cannot save the API key: the credentials file {} cannot be parsed and was left unchanged",
                      content->path.string())));
    }
    accounts = std::move(*parsed);
  }
  accounts.insert_or_assign(std::string(account), std::string(key));

  if (!utf8::is_valid(account) || !utf8::is_valid(key)) {
    return fail("Failed to serialize credentials file", "the account name or the key is not valid UTF-8 text");
  }
  json document = json::object();
  for (const auto& [name, value] : accounts) document[name] = value;
  const std::string text = document.dump(-1, ' ', false, json::error_handler_t::replace);

  auto written = atomic_file::replace_file(content->path, text, atomic_file::FileMode::OwnerOnly);
  if (!written) return std::unexpected(wrap_error(written.error(), "Failed to write credentials file"));
  return {};
}

}  // namespace zorv::credentials
