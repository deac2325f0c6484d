#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "providers/provider.h"
#include "util/error.h"

namespace zorv::tools {

// The permission of a tool, in the order the settings list them.
enum class ToolPermission { Allow, AskOnce, Ask, Deny };

// A pattern-based permission read from a `tool_permissions` table. The patterns are compiled
// only when a call is judged; `mode` is kept as written and read at that time too.
struct ToolPolicy {
  std::vector<std::string> blacklist;
  std::vector<std::string> whitelist;
  std::string mode;

  bool operator==(const ToolPolicy&) const = default;
};

// Either a plain permission or a policy.
using PermissionSetting = std::variant<ToolPermission, ToolPolicy>;

// What a tool tells about itself: what the model is offered, and the permission its calls need.
struct ToolDefinition {
  providers::ToolDefinition function;  // name, description and parameter schema
  PermissionSetting permission;
};

// A built-in tool. Tools hold no state of their own: everything a call needs comes in its
// arguments, so one value serves any number of calls.
class Tool {
 public:
  virtual ~Tool() = default;

  // The tool's definition with its current permission setting.
  virtual ToolDefinition definition() const = 0;

  // Runs the call with `arguments` (normally a JSON object) and returns the text for the model,
  // or an error whose message the model is shown. Never ends the program.
  virtual Result<std::string> execute(const nlohmann::json& arguments) const = 0;

  // The argument that permission patterns are matched against and that status lines show.
  virtual std::string permission_target(const nlohmann::json& arguments) const = 0;

  // The call as the approval question shows it: what will really run or be touched. By default
  // the permission target.
  virtual std::string question_text(const nlohmann::json& arguments) const;

  // Why the call must be put to the user even where its permission lets it run (for example, a
  // file that may hold secrets); nothing for most calls.
  virtual std::optional<std::string> reason_to_ask(const nlohmann::json& arguments) const;
};

using ToolList = std::vector<std::unique_ptr<Tool>>;

// The string value of `key` when `arguments` is an object holding a JSON string there.
std::optional<std::string> string_argument(const nlohmann::json& arguments, std::string_view key);

// `string_argument`, or the empty text when it is absent.
std::string string_argument_or_empty(const nlohmann::json& arguments, std::string_view key);

// The text a permission is written as: "allow", "ask_once", "ask" or "deny".
std::string_view permission_name(ToolPermission permission);

}  // namespace zorv::tools
