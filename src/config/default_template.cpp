/*
 * Builds the text of the built-in default profile at compile time by joining fixed TOML pieces
 * around the default model and tool mode, so those two values are written only in the header
 * constants. default_profile_template_text returns that text as it is; default_profile_template
 * parses it into a profile, falling back to one holding just the two defaults when parsing fails.
 */
#include "config/default_template.h"

#include <algorithm>
#include <array>

#include "config/toml_format.h"

namespace zorv::config {

namespace {

// The template's text around the two defaults that other code needs as values too.
constexpr std::string_view kBeforeModel = R"toml(# Zorv default profile configuration
# Compiled into the binary — used as baseline when creating new profiles.
# Edit this file to change the defaults for all new installations.

provider = ""
providers = []
default_provider = "openai"
default_model = ")toml";
// Starts with the quote that closes the default model value, since kBeforeModel ends just after
// the opening quote.
constexpr std::string_view kBeforeToolMode = R"toml("
provider_base_url = ""

# Global tool mode: "ask" | "ask_once" | "allow" | "deny"
tool_mode = ")toml";
// Likewise opens with the quote that closes the tool mode value.
constexpr std::string_view kRest = R"toml("
no_tools = false
auto_approve = false

# Per-tool permission overrides.
#
# Each tool maps to a permission value. Two formats:
#
#   String   "allow", "ask", "ask_once", "deny"
#   Table    { mode = "ask", blacklist = [".."], whitelist = [".."] }
#
# Table fields (all optional):
#   mode      — fallback permission when no pattern matches ("allow", "ask", "ask_once", "deny")
#               if omitted, the tool's default permission is used.
#   blacklist — array of regex patterns. If any matches, the call is denied.
#   whitelist — array of regex patterns. If present, only matching calls are allowed.
#
# Evaluation order: blacklist → whitelist → mode → tool default.
#
# Tools marked "allow" run automatically — no user prompt.
# Tools marked "ask" always prompt before executing.
# Path-based tools (file_*, list_dir, git) are additionally guarded
# by the system path security layer regardless of permission level.

[tool_permissions]
shell          = "ask"        # Execute shell commands
file_read      = "allow"      # Read file contents
file_write     = "ask"        # Write / create files
file_append    = "ask"        # Append to files
file_edit      = "ask"        # Find-and-replace in files
list_dir       = "allow"      # List directory contents
ls_tools       = "allow"      # List available tools
http_get       = "allow"      # HTTP GET requests
http_request   = "allow"      # HTTP requests (any method)
web_fetch      = "allow"      # Fetch & extract web content
web_search     = "allow"      # Search the web
git_operations = "ask"        # Git commands (add, commit, etc.)
ask            = "allow"      # Request user input

# Examples:
#   shell          = { blacklist = ["rm\\s+-rf", "sudo", "shutdown"] }
#   shell          = { whitelist = ["^cargo ", "^npm "], mode = "deny" }
#   shell          = { blacklist = ["sudo"], whitelist = ["^cargo ", "^npm "] }
#   file_write     = { blacklist = ["\\.env", "credentials"] }
#   git_operations = { blacklist = ["push --force", "reset --hard"], mode = "ask" }
)toml";

// The pieces joined at compile time, so the defaults are written once and cost nothing at run time.
template <const std::string_view&... Parts>
struct Joined {
  // Evaluated at compile time: the array's size is the sum of all piece lengths, and the fold
  // copies the pieces in template order, each starting where the previous one ended.
  static constexpr auto storage = [] {
    // No terminating null is added; the text is only used through the string_view below, which
    // carries the size.
    std::array<char, (Parts.size() + ...)> chars{};
    auto out = chars.begin();
    ((out = std::copy(Parts.begin(), Parts.end(), out)), ...);
    return chars;
  }();
  // Views the static array, so the joined text stays valid for the whole program.
  static constexpr std::string_view text{storage.data(), storage.size()};
};

// The order of the arguments is the order in the text: header, model, the text between, tool mode,
// then the permission tables.
constexpr std::string_view kTemplate = Joined<kBeforeModel, kDefaultModel, kBeforeToolMode, kDefaultToolMode, kRest>::text;

}  // namespace

std::string_view default_profile_template_text() { return kTemplate; }

ProfileConfigFile default_profile_template() {
  // The text is parsed again at run time on each call.
  if (auto parsed = parse_profile_file(kTemplate)) return *parsed;
  // Should the text not parse, only the model and tool mode are filled and every other field keeps
  // its default.
  ProfileConfigFile fallback;
  fallback.default_model = kDefaultModel;
  fallback.tool_mode = kDefaultToolMode;
  return fallback;
}

}  // namespace zorv::config
