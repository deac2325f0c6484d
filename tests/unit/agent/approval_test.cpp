// Tool-call approval for the calls the settings decide on their own. Standard input is /dev/null
// here, so a call that would ask the user gets the non-interactive refusal; the questions
// themselves are driven through a pseudo-terminal in the e2e tests.

#include "agent/approval.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fd_capture.h"
#include "support/scoped_env.h"

namespace zorv::agent {
namespace {

using nlohmann::json;
using tools::PermissionSetting;
using tools::ToolPermission;
using tools::ToolPolicy;

// This is the expected text for every call that would need a question. Standard input is /dev/null
// in this test, so no question can be put.
constexpr const char* kNonInteractive = "refused: Denied: non-interactive mode. Use --yes to auto-approve.";
// The ask tool gets this refusal everywhere except a plan run that is neither --yes nor silent. It
// shows no status line, even with --detail.
constexpr const char* kAskOutsidePlan =
    "refused: The ask tool is only available via `zorv plan`. Make your best judgment and proceed without user "
    "input.";

// Folds a Result into one comparable string: errors as "error: ", approvals as the compact JSON
// dump of the arguments passed on, and refusals as their text.
std::string describe(const Result<ApprovalOutcome>& outcome) {
  if (!outcome) return "error: " + outcome.error().message;
  if (const auto* approved = std::get_if<Approved>(&*outcome)) return "approved: " + approved->arguments.dump();
  return "refused: " + std::get<Refused>(*outcome).text;
}

// There are three states because the ask_once map may have no entry at all, which behaves
// differently from a recorded no.
enum class Recorded { Nothing, Yes, No };

// These settings are copied into AgentConfig for one case. Only shell ever gets a recorded
// ask_once answer, so the rows for other tools show that answers stay with their own tool.
struct Flags {
  bool auto_approve = false;
  bool plan_mode = false;
  bool silent = false;
  Recorded ask_once_shell = Recorded::Nothing;  // the answer already given for shell
};

// One row of the decision table. permission takes either a plain ToolPermission or a ToolPolicy of
// patterns. target is the text shown in the status line and matched by policy patterns, and it
// need not equal the arguments.
struct Case {
  const char* name;
  Flags flags;
  std::string tool;
  json arguments;
  PermissionSetting permission;
  std::string target;
  std::string outcome;
  // Approvals end with a check mark and refusals with a cross and the reason, each after two
  // spaces.
  std::string detail;  // the status line shown with --detail (nothing is shown without it)
  // This is fed into CallQuestion. The rows show that it turns an approval from the settings into
  // a question, here the non-interactive refusal. It leaves refusals, recorded no answers and
  // --yes approvals as they are.
  std::optional<std::string> reason_to_ask = std::nullopt;
};

// Blacklist rm\s+-rf and whitelist ^git, with no mode. git status is approved, and ls is refused
// for missing the whitelist. git rm -rf is refused by the blacklist, even though it starts with
// git.
ToolPolicy shell_policy() { return {.blacklist = {R"(rm\s+-rf)"}, .whitelist = {"^git "}, .mode = ""}; }

// Built per call, so each row gets its own copies of the shared JSON arguments.
std::vector<Case> decision_cases() {
  const json ls = {{"command", "ls"}};
  const json git_status = {{"command", "git status"}};
  // Whitelisted by ^git yet caught by the rm\s+-rf blacklist, which wins.
  const json git_rm = {{"command", "git rm -rf x"}};
  // Input for the backtracking row. Nested quantifiers such as (a+)+$ on 100000 a's followed by
  // "!" would take far too long under a backtracking engine, so the row only passes promptly if
  // matching avoids that blow-up. Its status line also shows the whole target uncut.
  const std::string long_a(100000, 'a');
  const json env = {{"path", ".env"}};
  // The reason text itself appears in no outcome or status line, since without a terminal no
  // question is shown.
  const std::string kSecret = "the file may hold secrets: .env";
  // --yes approves everything except ToolPermission::Deny, overriding blacklists, a deny mode and
  // a recorded no. Blacklist patterns are tried first, in order, and the first match is named. A
  // non-empty whitelist then refuses anything it misses. When no list decides, the mode approves
  // only for exactly "allow" and refuses for "deny". Any other mode asks, including "ALLOW", "
  // allow", "" and "ask_once". Patterns match anywhere and are case-sensitive unless (?i) is used,
  // and an invalid one never matches. In status lines, control characters become U+FFFD and
  // newlines become U+21B5.
  return {
      {"the ask tool outside a plan run",
       {},
       "ask",
       {{"question", "Q"}},
       ToolPermission::Allow,
       "Q",
       kAskOutsidePlan,
       ""},
      {"the ask tool in a plan run with --yes",
       {.auto_approve = true, .plan_mode = true},
       "ask",
       json::object(),
       ToolPermission::Allow,
       "",
       kAskOutsidePlan,
       ""},
      {"the ask tool in a silent plan run",
       {.plan_mode = true, .silent = true},
       "ask",
       json::object(),
       ToolPermission::Allow,
       "",
       kAskOutsidePlan,
       ""},
      {"the ask tool in a plan run",
       {.plan_mode = true},
       "ask",
       {{"question", "Q"}},
       ToolPermission::Allow,
       "Q",
       R"(approved: {"question":"Q"})",
       "[zorv] ask: Q  \u2713\n"},
      {"allow",
       {},
       "file_read",
       {{"path", "a.txt"}},
       ToolPermission::Allow,
       "a.txt",
       R"(approved: {"path":"a.txt"})",
       "[zorv] file_read: a.txt  \u2713\n"},
      {"deny",
       {},
       "shell",
       ls,
       ToolPermission::Deny,
       "ls",
       "refused: Denied: tool is disabled",
       "[zorv] shell: ls  \u2717 (tool is disabled)\n"},
      {"ask without a terminal",
       {},
       "shell",
       ls,
       ToolPermission::Ask,
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n"},
      {"ask without a terminal in a plan run",
       {.plan_mode = true},
       "shell",
       ls,
       ToolPermission::Ask,
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n"},
      {"ask_once not yet answered",
       {},
       "shell",
       ls,
       ToolPermission::AskOnce,
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n"},
      {"ask_once answered yes",
       {.ask_once_shell = Recorded::Yes},
       "shell",
       ls,
       ToolPermission::AskOnce,
       "ls",
       R"(approved: {"command":"ls"})",
       "[zorv] shell: ls  \u2713\n"},
      {"ask_once answered no",
       {.ask_once_shell = Recorded::No},
       "shell",
       ls,
       ToolPermission::AskOnce,
       "ls",
       "refused: Denied: previously denied",
       "[zorv] shell: ls  \u2717 (previously denied)\n"},
      {"an answer for another tool is not used",
       {.ask_once_shell = Recorded::Yes},
       "file_write",
       {{"path", "x"}},
       ToolPermission::AskOnce,
       "x",
       kNonInteractive,
       "[zorv] file_write: x  \u2717 (non-interactive, use --yes to auto-approve)\n"},
      {"an ask_once answer does not count for a plain ask",
       {.ask_once_shell = Recorded::Yes},
       "shell",
       ls,
       ToolPermission::Ask,
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n"},

      // --yes approves everything but a tool switched off.
      {"--yes with deny",
       {.auto_approve = true},
       "shell",
       ls,
       ToolPermission::Deny,
       "ls",
       "refused: Denied: tool is disabled",
       "[zorv] shell: ls  \u2717 (tool is disabled)\n"},
      {"--yes with ask",
       {.auto_approve = true},
       "shell",
       ls,
       ToolPermission::Ask,
       "ls",
       R"(approved: {"command":"ls"})",
       "[zorv] shell: ls  \u2713\n"},
      {"--yes with ask_once answered no",
       {.auto_approve = true, .ask_once_shell = Recorded::No},
       "shell",
       ls,
       ToolPermission::AskOnce,
       "ls",
       R"(approved: {"command":"ls"})",
       "[zorv] shell: ls  \u2713\n"},
      {"--yes with a blacklist match",
       {.auto_approve = true},
       "shell",
       git_rm,
       shell_policy(),
       "git rm -rf x",
       R"(approved: {"command":"git rm -rf x"})",
       "[zorv] shell: git rm -rf x  \u2713\n"},
      {"--yes with a policy whose mode is deny",
       {.auto_approve = true},
       "shell",
       ls,
       ToolPolicy{.blacklist = {"x"}, .whitelist = {}, .mode = "deny"},
       "ls",
       R"(approved: {"command":"ls"})",
       "[zorv] shell: ls  \u2713\n"},

      // Blacklist first, then whitelist.
      {"whitelisted",
       {},
       "shell",
       git_status,
       shell_policy(),
       "git status",
       R"(approved: {"command":"git status"})",
       "[zorv] shell: git status  \u2713\n"},
      {"not whitelisted",
       {},
       "shell",
       ls,
       shell_policy(),
       "ls",
       "refused: Denied: not in whitelist",
       "[zorv] shell: ls  \u2717 (not in whitelist)\n"},
      {"blacklisted though whitelisted",
       {},
       "shell",
       git_rm,
       shell_policy(),
       "git rm -rf x",
       R"(refused: Denied: matched blacklist pattern: rm\s+-rf)",
       "[zorv] shell: git rm -rf x  \u2717 (matched blacklist pattern: rm\\s+-rf)\n"},
      {"the first matching blacklist pattern is named",
       {},
       "shell",
       git_rm,
       ToolPolicy{.blacklist = {"sudo", "-rf", "rm"}, .whitelist = {}, .mode = ""},
       "git rm -rf x",
       "refused: Denied: matched blacklist pattern: -rf",
       "[zorv] shell: git rm -rf x  \u2717 (matched blacklist pattern: -rf)\n"},
      {"patterns match anywhere in the target",
       {},
       "shell",
       git_status,
       ToolPolicy{.blacklist = {}, .whitelist = {"stat"}, .mode = ""},
       "git status",
       R"(approved: {"command":"git status"})",
       "[zorv] shell: git status  \u2713\n"},
      {"patterns are case-sensitive",
       {},
       "shell",
       git_status,
       ToolPolicy{.blacklist = {"STATUS"}, .whitelist = {"GIT"}, .mode = ""},
       "git status",
       "refused: Denied: not in whitelist",
       "[zorv] shell: git status  \u2717 (not in whitelist)\n"},
      {"unless they say otherwise",
       {},
       "shell",
       git_status,
       ToolPolicy{.blacklist = {"(?i)STATUS"}, .whitelist = {}, .mode = "allow"},
       "git status",
       "refused: Denied: matched blacklist pattern: (?i)STATUS",
       "[zorv] shell: git status  \u2717 (matched blacklist pattern: (?i)STATUS)\n"},
      {"an invalid blacklist pattern is skipped, the next still applies",
       {},
       "shell",
       git_rm,
       ToolPolicy{.blacklist = {"[unclosed", "rm"}, .whitelist = {}, .mode = "allow"},
       "git rm -rf x",
       "refused: Denied: matched blacklist pattern: rm",
       "[zorv] shell: git rm -rf x  \u2717 (matched blacklist pattern: rm)\n"},
      {"an invalid pattern never matches, even its own text",
       {},
       "shell",
       {{"command", "a[b"}},
       ToolPolicy{.blacklist = {"a[b"}, .whitelist = {"(", "a"}, .mode = ""},
       "a[b",
       R"(approved: {"command":"a[b"})",
       "[zorv] shell: a[b  \u2713\n"},
      {"only invalid whitelist patterns",
       {},
       "shell",
       ls,
       ToolPolicy{.blacklist = {}, .whitelist = {"*"}, .mode = ""},
       "ls",
       "refused: Denied: not in whitelist",
       "[zorv] shell: ls  \u2717 (not in whitelist)\n"},
      {"a pattern that backtracks badly elsewhere is quick",
       {},
       "shell",
       {{"command", "x"}},
       ToolPolicy{.blacklist = {"(a+)+$", "(a|aa)*c"}, .whitelist = {"^(a*)*b$"}, .mode = ""},
       long_a + "!",
       R"(refused: Denied: not in whitelist)",
       "[zorv] shell: " + long_a + "!  \u2717 (not in whitelist)\n"},

      // The mode decides when no list does; it is compared exactly.
      {"policy mode allow",
       {},
       "shell",
       ls,
       ToolPolicy{.blacklist = {"rm"}, .whitelist = {}, .mode = "allow"},
       "ls",
       R"(approved: {"command":"ls"})",
       "[zorv] shell: ls  \u2713\n"},
      {"policy mode deny",
       {},
       "shell",
       ls,
       ToolPolicy{.blacklist = {"rm"}, .whitelist = {}, .mode = "deny"},
       "ls",
       "refused: Denied: tool is disabled",
       "[zorv] shell: ls  \u2717 (tool is disabled)\n"},
      {"policy mode ask",
       {},
       "shell",
       ls,
       ToolPolicy{.blacklist = {"rm"}, .whitelist = {}, .mode = "ask"},
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n"},
      {"policy mode in capitals asks",
       {},
       "shell",
       ls,
       ToolPolicy{.blacklist = {"rm"}, .whitelist = {}, .mode = "ALLOW"},
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n"},
      {"policy mode with spaces asks",
       {},
       "shell",
       ls,
       ToolPolicy{.blacklist = {"rm"}, .whitelist = {}, .mode = " allow"},
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n"},
      {"policy without a mode asks",
       {},
       "shell",
       ls,
       ToolPolicy{.blacklist = {"rm"}, .whitelist = {}, .mode = ""},
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n"},
      {"policy mode ask_once ignores the ask_once answers",
       {.ask_once_shell = Recorded::Yes},
       "shell",
       ls,
       ToolPolicy{.blacklist = {"rm"}, .whitelist = {}, .mode = "ask_once"},
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n"},

      // A call with a reason to be asked is asked where the settings would approve it, and only there.
      {"allow, with a reason to ask",
       {},
       "file_read",
       env,
       ToolPermission::Allow,
       ".env",
       kNonInteractive,
       "[zorv] file_read: .env  \u2717 (non-interactive, use --yes to auto-approve)\n",
       kSecret},
      {"allow with --yes, with a reason to ask",
       {.auto_approve = true},
       "file_read",
       env,
       ToolPermission::Allow,
       ".env",
       R"(approved: {"path":".env"})",
       "[zorv] file_read: .env  \u2713\n",
       kSecret},
      {"deny, with a reason to ask",
       {},
       "file_read",
       env,
       ToolPermission::Deny,
       ".env",
       "refused: Denied: tool is disabled",
       "[zorv] file_read: .env  \u2717 (tool is disabled)\n",
       kSecret},
      {"deny with --yes, with a reason to ask",
       {.auto_approve = true},
       "file_read",
       env,
       ToolPermission::Deny,
       ".env",
       "refused: Denied: tool is disabled",
       "[zorv] file_read: .env  \u2717 (tool is disabled)\n",
       kSecret},
      {"ask_once answered yes, with a reason to ask",
       {.ask_once_shell = Recorded::Yes},
       "shell",
       ls,
       ToolPermission::AskOnce,
       "ls",
       kNonInteractive,
       "[zorv] shell: ls  \u2717 (non-interactive, use --yes to auto-approve)\n",
       kSecret},
      {"ask_once answered no, with a reason to ask",
       {.ask_once_shell = Recorded::No},
       "shell",
       ls,
       ToolPermission::AskOnce,
       "ls",
       "refused: Denied: previously denied",
       "[zorv] shell: ls  \u2717 (previously denied)\n",
       kSecret},
      {"policy whitelist match, with a reason to ask",
       {},
       "file_read",
       env,
       ToolPolicy{.blacklist = {}, .whitelist = {"."}, .mode = ""},
       ".env",
       kNonInteractive,
       "[zorv] file_read: .env  \u2717 (non-interactive, use --yes to auto-approve)\n",
       kSecret},
      {"policy mode allow, with a reason to ask",
       {},
       "file_read",
       env,
       ToolPolicy{.blacklist = {"x"}, .whitelist = {}, .mode = "allow"},
       ".env",
       kNonInteractive,
       "[zorv] file_read: .env  \u2717 (non-interactive, use --yes to auto-approve)\n",
       kSecret},
      {"policy blacklist match, with a reason to ask",
       {},
       "file_read",
       env,
       ToolPolicy{.blacklist = {"env"}, .whitelist = {"."}, .mode = "allow"},
       ".env",
       "refused: Denied: matched blacklist pattern: env",
       "[zorv] file_read: .env  \u2717 (matched blacklist pattern: env)\n",
       kSecret},

      // Status lines stay one harmless line; the arguments go on as the model sent them.
      {"control characters in the target",
       {},
       "shell",
       {{"command", "ls\x1b[2J\nrm\r"}},
       ToolPermission::Allow,
       "ls\x1b[2J\nrm\r",
       R"(approved: {"command":"ls\u001b[2J\nrm\r"})",
       "[zorv] shell: ls\uFFFD[2J\u21B5rm\uFFFD  \u2713\n"},
  };
}

// Every row runs twice, without and with --detail. Each row's outcome and the status line it
// prints or withholds are both checked.
TEST(ApproveCall, DecidesFromTheSettingsWithoutAsking) {
  // ScopedEnv undoes these changes when the test ends. CI is removed so that a value set on the
  // host cannot leak into the runs.
  test::ScopedEnv env;
  env.unset("CI");
  // Standard input stays on /dev/null for the whole loop, so any call that would ask gets
  // kNonInteractive.
  test::StdinFromDevNull no_terminal;
  for (const bool detail : {false, true}) {
    for (const Case& c : decision_cases()) {
      SCOPED_TRACE(std::string(c.name) + (detail ? " (detail)" : ""));
      // A fresh config for each row keeps the flags and ask_once answers of one row out of the
      // next.
      AgentConfig config;
      config.auto_approve = c.flags.auto_approve;
      config.plan_mode = c.flags.plan_mode;
      config.silent = c.flags.silent;
      config.detail = detail;
      // No map entry is written for Recorded::Nothing, which is how the not-yet-answered rows
      // differ from a recorded no.
      if (c.flags.ask_once_shell != Recorded::Nothing) {
        config.ask_once_decisions["shell"] = c.flags.ask_once_shell == Recorded::Yes;
      }
      // Copied to prove that approve_call records nothing, even when --yes overrides a recorded no
      // or a call is refused.
      const auto decisions_before = config.ask_once_decisions;

      // Starts as an error, so a capture that never ran the lambda would fail as "error: not run".
      Result<ApprovalOutcome> outcome = std::unexpected(Error{"not run", {}});
      // The second member carries the row's reason to be asked; the first stays empty in every
      // row.
      const CallQuestion question{std::nullopt, c.reason_to_ask};
      // Everything approve_call writes to standard error during the lambda is captured, and that
      // is where the status line goes.
      const std::string shown = test::captured_fd(STDERR_FILENO, [&] {
        outcome = approve_call(config, c.tool, c.arguments, c.permission, c.target, question);
      });
      // The outcome text is compared whole, so a changed refusal wording or argument dump fails
      // the row.
      EXPECT_EQ(describe(outcome), c.outcome);
      // Without --detail nothing at all reaches standard error, refusals included.
      EXPECT_EQ(shown, detail ? c.detail : "");
      // Deciding must leave the config's flags and ask_once answers as they were.
      EXPECT_EQ(config.auto_approve, c.flags.auto_approve);
      EXPECT_EQ(config.ask_once_decisions, decisions_before);
    }
  }
}

}  // namespace
}  // namespace zorv::agent
