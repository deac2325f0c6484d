#pragma once

// What the provider fuzz targets share: the response body read as the HTTP layer reads a 2xx
// body, and the checks every reply must pass.

#include <optional>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "providers/json_access.h"
#include "providers/provider.h"
#include "util/utf8.h"

namespace zorv::fuzz {

// `body` parsed as JSON the way a successful provider response is; nothing when it is not JSON.
inline std::optional<nlohmann::json> parse_response(std::string_view body) {
  std::optional<nlohmann::json> parsed;
  try {
    parsed = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // Request bodies are written by our own compact writer: it must write what the library does.
  require(providers::json_access::compact(*parsed) ==
              parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          "compact JSON matches the library's");
  return parsed;
}

// Tool calls carry their arguments as compact JSON text that the tools parse again.
inline void check_reply(const Result<providers::ProviderReply>& reply) {
  if (!reply || reply->is_text()) return;
  for (const auto& call : reply->tool_calls()) {
    require(utf8::is_valid(call.arguments), "tool-call arguments are UTF-8");
    const auto arguments = nlohmann::json::parse(call.arguments, nullptr, false);
    require(!arguments.is_discarded(), "tool-call arguments are JSON");
  }
}

} // namespace zorv::fuzz
