/*
 * Checks a URL scheme and reads a bounded non-negative integer argument from a JSON object.
 */
#include "tools/http_arguments.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace zorv::tools {

bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::optional<std::uint64_t> clamped_count(const nlohmann::json& arguments, std::string_view key, std::uint64_t low,
                                           std::uint64_t high) {
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) return std::clamp(found->get<std::uint64_t>(), low, high);
  // Signed integers are checked before the cast, which would turn -5 into a huge value that clamps
  // to `high`; it gives nothing instead.
  const auto value = found->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return std::clamp(static_cast<std::uint64_t>(value), low, high);
}

}  // namespace zorv::tools
