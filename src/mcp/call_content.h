#pragma once

// The result of a tool call as the text the model reads.

#include <nlohmann/json_fwd.hpp>

#include "mcp/session.h"

namespace zorv::mcp {

// `result` (the `result` member of a `tools/call` answer) as text: text blocks as they are,
// joined by line feeds; images and audio as "[image: image/png, 12345 bytes]"; an embedded
// resource as "[resource: URI, MIME, N bytes]"; a resource link as "[resource link: URI]";
// another block as "[TYPE content]"; `structuredContent` as compact JSON unless a text block
// already holds that JSON; "(no output)" when nothing is left. `isError` is carried over.
CallResult call_result_from(const nlohmann::json& result);

}  // namespace zorv::mcp
