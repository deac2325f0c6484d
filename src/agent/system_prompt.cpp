/*
 * Builds the system prompt by filling the {{...}} placeholders of a fixed template.
 * allow_proceeding brings in the ask rule, the proceeding state and the arguments field, and drops
 * the execute rule; think adds the think-block rule. The OS and working directory go in last, and
 * a sandbox sentence is appended whenever the sandbox is not off. Helpers supply the working
 * directory, falling back to ".", and a platform name chosen at compile time.
 */
#include "agent/system_prompt.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "util/utf8.h"

namespace zorv::agent {

namespace {

constexpr std::string_view kTemplate = R"prompt(You are Zorv, a CLI assistant with access to tools.

Rules:
{{execute_rule}}- If you can answer a simple question directly from your knowledge, do so without tools.
- Keep final answers short and clear.
- Prefer `web_search` for discovery and `web_fetch` for page content.
- If unsure which tools are available, call `ls_tools` first.
- If a shell command is unavailable (e.g., `whois` not found), do NOT stop; switch to `web_search`/`web_fetch` and continue.
- Always try to accomplish the task yourself using available tools. Never tell the user to do it manually or visit a website.
- If fetched web content is noisy/too long/not specific, do NOT fail immediately. Try another search result URL or a narrower `web_fetch` (for example lower `max_chars`) first.
- Treat `state: "fail"` as terminal. Only use it after alternative attempts are exhausted.
- Prefer the most specific tool (e.g., `file_read` over `shell cat`).
- For shell commands: use simple, portable commands when possible.
- Never run destructive commands (rm -rf, drop table, etc.).
- Do not install new packages or software unless the user explicitly asks to install something. Use existing tools, scripts, or `curl` to accomplish tasks instead.
- If a tool call is rejected, explain what you needed and suggest alternatives.
- Keep tool usage minimal — only call tools when necessary.
{{ask_rule}}
{{think_rule}}
- Final response contract: return ONLY valid JSON (no markdown):
  {
    "state": "success" | "fail"{{proceeding_state}},
    "output": "<cli output or empty>",
    "description": "<reason/explanation>",{{arguments_field}}
    "thinking": "<optional>"
  }
{{proceeding_rule}}
- Use `"state":"fail"` only when you truly cannot proceed further.

Environment:
- OS: {{os}}
- Working directory: {{cwd}}
)prompt";

// Ends with "\n" because its placeholder sits at the start of the following rule's line. When the
// rule is left out, that line starts directly with the next rule.
constexpr std::string_view kExecuteRule =
    "- If the task requires action (file operations, commands, translations, etc.), execute it using tools. Do "
    "not just describe what you would do.\n";
constexpr std::string_view kAskRule =
    "- Use `ask` when you want to clarify the user's intent, confirm a plan, or let them choose between options.";
constexpr std::string_view kThinkRule =
    "- Think mode is enabled. Include your full reasoning chain inside <think>...</think> before the final "
    "answer.\n";
constexpr std::string_view kProceedingState = " | \"proceeding\"";
constexpr std::string_view kArgumentsField =
    "\n    \"arguments\": {\"prompt\":\"...\", \"options\":[\"...\"]} | \"prompt text\" | null,";
constexpr std::string_view kProceedingRule =
    "- If additional input is still needed, use `\"state\":\"proceeding\"` and provide `arguments`.";

// Told when commands are confined, so that the model does not retry blocked actions blindly.
std::string sandbox_sentence(sandbox::Mode mode, bool network) {
  // Goes just before ", so" in either sentence, turning the clause into part of the list of
  // limits.
  const std::string_view offline = network ? "" : "; they have no network access (only Unix sockets)";
  if (mode == sandbox::Mode::ReadOnly) {
    // Every mode other than ReadOnly gets the second sentence below, which describes writing
    // inside the working directory.
    return fmt::format("- Sandbox: shell and git commands run in a read-only sandbox: they can read files (not zorv's own "
                       "settings) but write none{}, so a write they report as \"Permission denied\" or "
                       "\"Operation not permitted\" was blocked on purpose and must not be retried.\n",
                       offline);
  }
  return fmt::format("- Sandbox: shell and git commands run in a sandbox: they can write only inside the working directory "
                     "and $TMPDIR, with .git/config and .git/hooks read-only{}, so an action they report as "
                     "\"Permission denied\", \"Operation not permitted\" or \"Read-only file system\" was blocked on "
                     "purpose and must not be retried.\n",
                     offline);
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (std::size_t pos = text.find(placeholder); pos != std::string::npos;
       pos = text.find(placeholder, pos + value.size())) {
    text.replace(pos, placeholder.size(), value);
  }
}

}  // namespace

std::string build_system_prompt(SystemPromptOptions options, std::string_view os, std::string_view cwd) {
  const bool proceeding = options.allow_proceeding;
  // Substituted in this order, so a value holding a later placeholder would be replaced too;
  // only `os` and `cwd` come from outside, and they go last.
  const std::pair<std::string_view, std::string_view> substitutions[] = {
      {"{{execute_rule}}", proceeding ? "" : kExecuteRule},
      {"{{ask_rule}}", proceeding ? kAskRule : ""},
      {"{{think_rule}}", options.think ? kThinkRule : ""},
      {"{{proceeding_state}}", proceeding ? kProceedingState : ""},
      {"{{arguments_field}}", proceeding ? kArgumentsField : ""},
      {"{{proceeding_rule}}", proceeding ? kProceedingRule : ""},
      {"{{os}}", os},
      {"{{cwd}}", cwd},
  };
  std::string prompt(kTemplate);
  // Each placeholder is replaced at every place it occurs in the template.
  for (const auto& [placeholder, value] : substitutions) replace_all(prompt, placeholder, value);
  // The sandbox sentence goes after the Environment section, at the very end of the prompt.
  if (options.sandbox != sandbox::Mode::Off) prompt += sandbox_sentence(options.sandbox, options.sandbox_network);
  return prompt;
}

std::string current_directory_text() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  // If the current directory cannot be read, for example because it was removed, the prompt shows
  // "." instead.
  if (ec) return ".";
  // The native path goes through utf8::make_valid before it is put into the prompt text.
  return utf8::make_valid(cwd.native());
}

std::string_view operating_system_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  // Any platform not matched above reports "unix".
  return "unix";
#endif
}

}  // namespace zorv::agent
