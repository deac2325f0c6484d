/*
 * Offers an "ask" tool that shows the caller's question and options in a single-select list and
 * returns the chosen option's text. execute checks the arguments, flushes standard output, writes
 * a blank line where the prompt draws and runs select_item. A cancelled list gives a message, and
 * a terminal failure becomes the tool's error.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "terminal/prompt.h"
#include "terminal/raw_mode.h"

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "ask",
    .description = "Ask the user a single-select question when you cannot proceed without their explicit input. Only use this tool when you are truly blocked and need the user to choose between concrete options before you can continue. Do NOT use this tool for confirmations, status updates, or when you can make a reasonable decision yourself.",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"question":{"type":"string","description":"The question to present to the user"},"options":{"type":"array","items":{"type":"string"},"minItems":2,"description":"List of options for the user to choose from (single select)"}},"required":["question","options"]})json",
    .target_key = "question",
    .target_default = "",
};

class AskTool final : public FixedTool {
 public:
  AskTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    const auto question = string_argument(arguments, "question");
    if (!question) return fail("Missing 'question' argument");
    const auto options = arguments.find("options");
    if (options == arguments.end() || !options->is_array()) return fail("Missing 'options' argument");
    std::vector<std::string> items;
    for (const auto& option : *options) {
      // Entries that are not strings are skipped, so the minimum of two is checked after
      // filtering: ["a", 3, "b"] passes with two items.
      if (option.is_string()) items.push_back(option.get<std::string>());
    }
    if (items.size() < 2) return fail("At least 2 options are required");

    // Output printed so far is flushed first, so that it appears above the prompt's blank line and
    // list.
    std::fflush(stdout);
    terminal::write_to_prompt_terminal("\n");
    auto chosen = terminal::select_item(*question, items, 0);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    // Leaving the list with Escape or q is reported as text, not as an error.
    if (!*chosen) return std::string("User cancelled the selection.");
    return items[**chosen];
  }
};

}  // namespace

std::unique_ptr<Tool> make_ask_tool() { return std::make_unique<AskTool>(); }

}  // namespace zorv::tools
