/*
 * Turns a tool HTTP response into the text the model receives: the body bounded to kOutputLimit,
 * with a status line in front for error codes.
 */
#include "tools/http_report.h"

#include <fmt/format.h>

#include "tools/path_guard.h"
#include "util/utf8.h"

namespace zorv::tools {

std::string bounded_body_text(const providers::ToolHttpResponse& response) {
  // A body read to its end is whole, so its own size is the exact total.
  if (!response.body_cut_short) return truncate_output(response.body);
  // truncate_bytes stops short of a split character, so fewer than kOutputLimit bytes may show.
  const std::string_view shown = utf8::truncate_bytes(response.body, kOutputLimit);
  return fmt::format("{}\n\n[truncated — more than {} bytes total, showing first {}]", shown, response.body_bytes,
                     kOutputLimit);
}

std::string with_error_status(const providers::ToolHttpResponse& response, std::string text) {
  if (response.status < 400) return text;
  return fmt::format("HTTP {} {}\n{}", response.status, response.reason, text);
}

}  // namespace zorv::tools
