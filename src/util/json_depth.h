#pragma once

// A bound on the nesting of JSON received from outside. The library parses any depth, but its
// writers and every walker over a parsed tree recurse once per level, so a reply nested a few
// hundred thousand levels deep would overflow the stack after a successful parse.

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv::json_depth {

// Far more than any service or model reply needs, and little stack for a recursive walker.
inline constexpr std::size_t kMaxLevels = 512;

// True when `text` opens more than `limit` arrays or objects inside one another. Brackets
// inside strings do not count; `text` need not be valid JSON.
bool exceeds(std::string_view text, std::size_t limit = kMaxLevels);

// "JSON nested deeper than 512 levels": why too deep a text was refused.
std::string error_text(std::size_t limit = kMaxLevels);

} // namespace zorv::json_depth
