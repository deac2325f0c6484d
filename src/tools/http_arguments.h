#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// Argument readings shared by the tools that make HTTP requests.
namespace zorv::tools {

// The error of a URL that is neither http:// nor https://.
inline constexpr std::string_view kOnlyHttpUrls = "Only http:// and https:// URLs are allowed";

// True when `url` begins with "http://" or "https://" (exactly, in lower case).
bool is_http_url(std::string_view url);

// The value of `key` clamped to [`low`, `high`] when `arguments` holds a non-negative JSON
// integer there; nothing otherwise (absent, negative, fractional, another type).
std::optional<std::uint64_t> clamped_count(const nlohmann::json& arguments, std::string_view key, std::uint64_t low,
                                           std::uint64_t high);

}  // namespace zorv::tools
