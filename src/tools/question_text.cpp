/*
 * Formats parts of the questions put to the user. `shown_path` gives the path as typed, adding "
 * -> " and the resolved target with home shortened to "~" when links lead elsewhere. `byte_count`
 * adds a singular or plural unit to a grouped number.
 */
#include "tools/question_text.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "tools/path_guard.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::tools {

namespace fs = std::filesystem;

namespace {

// `path` with the home directory written as "~".
std::string home_relative(const fs::path& path) {
  const std::string text = utf8::make_valid(path.native());
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return text;
  std::error_code ec;
  // Resolved paths are canonical, so HOME is resolved the same way before comparing.
  const std::string home_text = fs::weakly_canonical(home, ec).native();
  // A home of "/" is not shortened, since every absolute path starts with it.
  if (ec || home_text == "/" || !text.starts_with(home_text)) return text;
  if (text.size() == home_text.size()) return "~";
  // Keeps "/home/al" from shortening "/home/alice/x"; only a component boundary counts.
  if (text[home_text.size()] != '/') return text;
  return "~" + text.substr(home_text.size());
}

}  // namespace

std::string shown_path(std::string_view path) {
  std::string shown(path);
  const auto resolved = resolve_path(path);
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  // When resolving fails, the path is shown as typed.
  if (!resolved || ec) return shown;
  const fs::path given{shown};
  // Without links the path leads where its names say.
  if (normalize_lexically(given.is_absolute() ? given : here / given) == *resolved) return shown;
  return fmt::format("{} -> {}", shown, home_relative(*resolved));
}

std::string byte_count(std::uint64_t bytes) {
  return fmt::format("{} {}", text::group_thousands(bytes), bytes == 1 ? "byte" : "bytes");
}

}  // namespace zorv::tools
