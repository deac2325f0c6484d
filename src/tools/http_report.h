#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "providers/http_tool_request.h"

// What the two HTTP tools share: their failure label, how much of a body they read, and how a
// response becomes text for the model.
namespace zorv::tools {

inline constexpr std::string_view kHttpFailureLabel = "HTTP request failed";

// A body is read this far at most: what can be returned and a few MiB more for an exact total.
inline constexpr std::size_t kHttpReadLimitBytes = 65536 + 4 * 1024 * 1024;

// The response body for the model: cut to the output limit with a note on the total, which
// says "more than" when the body was not read to its end.
std::string bounded_body_text(const providers::ToolHttpResponse& response);

// `text` as it stands for a status below 400; otherwise headed by "HTTP <code> <reason>".
std::string with_error_status(const providers::ToolHttpResponse& response, std::string text);

}  // namespace zorv::tools
