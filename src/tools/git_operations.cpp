#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"
#include "tools/git_repository_config.h"
#include "tools/git_runner.h"
#include "tools/path_guard.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "git_operations",
    .description = "Perform structured Git operations (status, diff, log, branch, commit, add, checkout, stash).",
    .permission = ToolPermission::Ask,
    .parameters = R"json({"type":"object","properties":{"operation":{"type":"string","description":"Git operation to perform","enum":["status","diff","log","branch","commit","add","checkout","stash"]},"message":{"type":"string","description":"Commit message (for commit)"},"paths":{"type":"string","description":"File paths (for add)"},"branch":{"type":"string","description":"Branch name (for checkout)"},"files":{"type":"string","description":"File path filter for diff"},"cached":{"type":"boolean","description":"Show staged changes (diff)"},"limit":{"type":"integer","description":"Log entry count (default: 10)"},"action":{"type":"string","description":"Stash action: push, pop, list"},"cwd":{"type":"string","description":"Absolute repo directory (optional)"}},"required":["operation"]})json",
    .target_key = "operation",
    .target_default = "",
};

constexpr std::size_t kMaxMessageBytes = 2000;
constexpr std::int64_t kDefaultLogEntries = 10;
constexpr std::int64_t kMaxLogEntries = 1000;

// One git run planned from the call's arguments, and how its outcome reads.
struct GitPlan {
  std::vector<std::string> args{};
  // The result of a successful run that does not report git's output.
  std::optional<std::string> fixed_success{};
  // The result of a successful run with blank output.
  std::string_view no_output = "(no output)";
  // Whether a failed run with blank error output reports its standard output.
  bool output_on_failure = false;
  // The failure when git printed nothing that could tell it.
  std::string_view failure = "Git operation failed";
};

// The text arguments every call is screened in, whatever the operation uses.
constexpr std::array<const char*, 5> kScreenedArguments = {"message", "paths", "branch", "files", "action"};

bool is_unsafe_word(std::string_view word) {
  const std::string lowered = text::to_lower_ascii(word);
  for (const std::string_view prefix : {"--exec=", "--upload-pack=", "--receive-pack=", "--pager=", "--editor="}) {
    if (lowered.starts_with(prefix)) return true;
  }
  return lowered == "--no-verify" || lowered == "-c" || lowered.starts_with("-c=") ||
         word.find("$(") != std::string_view::npos || word.find_first_of("`|;>") != std::string_view::npos;
}

bool has_unsafe_argument(const nlohmann::json& arguments) {
  for (const char* key : kScreenedArguments) {
    const auto value = string_argument(arguments, key);
    if (!value) continue;
    for (const std::string_view word : text::split_whitespace(*value)) {
      if (is_unsafe_word(word)) return true;
    }
  }
  return false;
}

// The words of a path list, each passed through the path guard against the repository.
Result<std::vector<std::string>> checked_paths(std::string_view list, const std::optional<std::string>& repository,
                                               std::string_view none_error) {
  std::optional<std::filesystem::path> base;
  if (repository) base = *repository;
  std::vector<std::string> paths;
  for (const std::string_view word : text::split_whitespace(list)) {
    if (auto checked = check_path(word, base); !checked) return std::unexpected(checked.error());
    paths.emplace_back(word);
  }
  if (paths.empty()) return fail(std::string(none_error));
  return paths;
}

// The "limit" of a log call: an integer clamped to 1..1000; 10 when absent or of another kind.
// The JSON parser gives a non-negative number as unsigned, so both kinds are clamped alike.
std::int64_t log_entries(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return kDefaultLogEntries;
  const auto found = arguments.find("limit");
  if (found == arguments.end() || !found->is_number_integer()) return kDefaultLogEntries;
  if (found->is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::clamp<std::uint64_t>(found->get<std::uint64_t>(), 1, static_cast<std::uint64_t>(kMaxLogEntries)));
  }
  return std::clamp<std::int64_t>(found->get<std::int64_t>(), 1, kMaxLogEntries);
}

Result<GitPlan> plan_diff(const nlohmann::json& arguments, const std::optional<std::string>& repository) {
  const bool cached = arguments.is_object() && arguments.value("cached", nlohmann::json()) == true;
  const auto paths = checked_paths(string_argument(arguments, "files").value_or("."), repository, "No paths provided");
  if (!paths) return std::unexpected(paths.error());
  // No external diff or text conversion program: the repository's configuration could name any.
  GitPlan plan{.args = {"diff", "--no-ext-diff", "--no-textconv", "--unified=3"},
               .no_output = "(no diff output)",
               .failure = "Git diff failed"};
  if (cached) plan.args.emplace_back("--cached");
  plan.args.emplace_back("--");
  plan.args.insert(plan.args.end(), paths->begin(), paths->end());
  return plan;
}

Result<GitPlan> plan_commit(const nlohmann::json& arguments) {
  const auto message = string_argument(arguments, "message");
  if (!message) return fail("Missing 'message' argument for commit");
  if (message->empty()) return fail("Commit message cannot be empty");
  const std::string used(utf8::truncate_bytes(*message, kMaxMessageBytes));
  return GitPlan{.args = {"commit", "-m", used},
                 .fixed_success = fmt::format("Committed: {}", used),
                 .output_on_failure = true,
                 .failure = "Git commit failed"};
}

Result<GitPlan> plan_add(const nlohmann::json& arguments, const std::optional<std::string>& repository) {
  const auto list = string_argument(arguments, "paths");
  if (!list) return fail("Missing 'paths' argument for add");
  const auto paths = checked_paths(*list, repository, "No paths provided for add");
  if (!paths) return std::unexpected(paths.error());
  GitPlan plan{.args = {"add", "--"},
               .fixed_success = fmt::format("Staged: {}", *list),
               .output_on_failure = true,
               .failure = "Git add failed"};
  plan.args.insert(plan.args.end(), paths->begin(), paths->end());
  return plan;
}

// The branch goes before a "--", so git takes it only as a branch or commit, never as a file to
// restore over local changes; and a leading '-' would make it an option.
Result<GitPlan> plan_checkout(const nlohmann::json& arguments) {
  const auto branch = string_argument(arguments, "branch");
  if (!branch) return fail("Missing 'branch' argument for checkout");
  if (branch->find_first_of(";|`") != std::string::npos || branch->find("$(") != std::string::npos) {
    return fail("Branch name contains invalid characters");
  }
  if (branch->starts_with("-")) return fail("Branch name must not start with '-'");
  return GitPlan{.args = {"checkout", *branch, "--"},
                 .fixed_success = fmt::format("Switched to branch: {}", *branch),
                 .output_on_failure = true,
                 .failure = "Git checkout failed"};
}

Result<GitPlan> plan_stash(const nlohmann::json& arguments) {
  const std::string action = string_argument(arguments, "action").value_or("push");
  GitPlan plan{.output_on_failure = true, .failure = "Git stash failed"};
  if (action == "push" || action == "save") {
    plan.args = {"stash", "push", "-m", "auto-stash"};
  } else if (action == "pop" || action == "list") {
    plan.args = {"stash", action};
  } else {
    return fail(fmt::format("Unknown stash action: {}", action));
  }
  return plan;
}

Result<GitPlan> plan_operation(const std::string& operation, const nlohmann::json& arguments,
                               const std::optional<std::string>& repository) {
  if (operation == "status") return GitPlan{.args = {"status", "--porcelain=2", "--branch"}};
  if (operation == "branch") return GitPlan{.args = {"branch", "--format=%(refname:short)|%(HEAD)"}};
  if (operation == "diff") return plan_diff(arguments, repository);
  if (operation == "log") {
    return GitPlan{.args = {"log", fmt::format("-{}", log_entries(arguments)), "--pretty=format:%H|%an|%ae|%ad|%s",
                            "--date=iso"},
                   .no_output = "(no log output)",
                   .failure = "Git log failed"};
  }
  if (operation == "commit") return plan_commit(arguments);
  if (operation == "add") return plan_add(arguments, repository);
  if (operation == "checkout") return plan_checkout(arguments);
  if (operation == "stash") return plan_stash(arguments);
  return fail(fmt::format("Unknown operation: {}", operation));
}

// `word` as a reader of a shell command would take it: in double quotes when it is empty or holds
// white space, a quote or a backslash.
std::string shown_word(std::string_view word) {
  const auto words = text::split_whitespace(word);
  const bool plain =
      words.size() == 1 && words.front().size() == word.size() && word.find_first_of("\"'\\") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string shown_words(const std::vector<std::string>& words) {
  std::string shown;
  for (const auto& word : words) {
    if (!shown.empty()) shown += ' ';
    shown += shown_word(word);
  }
  return shown;
}

// The operation and the other arguments as the model sent them, for a call that cannot be planned.
std::string shown_raw_arguments(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string shown = string_argument(arguments, "operation").value_or("");
  for (const auto& [key, value] : arguments.items()) {
    if (key == "operation" || key == "cwd") continue;
    if (!shown.empty()) shown += ' ';
    shown += key + "=" +
             (value.is_string() ? shown_word(value.get<std::string>())
                                : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return shown;
}

Result<std::string> outcome_of(const GitPlan& plan, const GitOutput& output) {
  if (!output.success) {
    if (!text::is_blank(output.error)) return fail(output.error);
    if (plan.output_on_failure && !text::is_blank(output.output)) return fail(output.output);
    return fail(std::string(plan.failure));
  }
  if (plan.fixed_success) return *plan.fixed_success;
  // run_git has already cut the output to the limit.
  if (text::is_blank(output.output)) return std::string(plan.no_output);
  return output.output;
}

class GitOperationsTool final : public FixedTool {
 public:
  GitOperationsTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& arguments) const override {
    const auto operation = string_argument(arguments, "operation");
    if (!operation) return fail("Missing 'operation' argument");
    if (has_unsafe_argument(arguments)) return fail("Unsafe git arguments detected");
    const auto repository = string_argument(arguments, "cwd");
    if (repository) {
      if (!repository->starts_with("/")) return fail("cwd must be an absolute path");
      if (auto checked = check_path(*repository, std::nullopt); !checked) return std::unexpected(checked.error());
    }
    const auto plan = plan_operation(*operation, arguments, repository);
    if (!plan) return std::unexpected(plan.error());
    const auto output =
        run_git(plan->args, repository, kGitTimeLimit, repository_program_overrides(repository));
    if (!output) return std::unexpected(output.error());
    return outcome_of(*plan, *output);
  }

  // The arguments git will get, from the same plan that runs, and the repository directory.
  std::string question_text(const nlohmann::json& arguments) const override {
    const auto operation = string_argument(arguments, "operation");
    const auto repository = string_argument(arguments, "cwd");
    std::optional<GitPlan> plan;
    if (operation) {
      if (auto planned = plan_operation(*operation, arguments, repository)) plan = std::move(*planned);
    }
    std::string shown = plan ? shown_words(plan->args) : shown_raw_arguments(arguments);
    if (repository) shown += fmt::format("  (in {})", *repository);
    return shown;
  }
};

}  // namespace

std::unique_ptr<Tool> make_git_operations_tool() { return std::make_unique<GitOperationsTool>(); }

}  // namespace zorv::tools
