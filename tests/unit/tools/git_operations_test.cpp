/*
 * Exercises the git_operations tool against real git repositories made in temporary directories.
 * Each test gets a fresh repository on branch main, with git's global and system settings turned
 * off and a fixed identity and fixed dates, so hashes and log lines come out the same on every
 * run. Tests call the tool through run, which fills in the operation and the repository as cwd,
 * and read results through outcome, where a failure appears as "error: " followed by the message.
 * run_git is also called directly to check its time limit and that it does not prompt.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "network_test_support.h"
#include "support/http_server.h"
#include "support/process_watch.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/builtin.h"
#include "tools/git_runner.h"
#include "util/process.h"
#include "util/text.h"

namespace zorv::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::outcome;

// Runs a real git command for setting a repository up; fails the test when git fails.
std::string git(const fs::path& repo, std::vector<std::string> args) {
  process::Command command;
  command.program = "git";
  command.arguments = std::move(args);
  command.working_directory = repo;
  const auto run = process::run_captured(command);
  // EXPECT rather than ASSERT lets the helper return a value: when git cannot start, it returns an
  // empty string and the test goes on with the failure recorded.
  EXPECT_TRUE(run.has_value());
  if (!run) return {};
  // On a failing exit, git's captured error output is printed to show why it refused.
  EXPECT_TRUE(run->exit.succeeded()) << run->err.kept;
  return run->out.kept;
}

// A fresh repository on branch main, with git's settings isolated from the machine's.
class GitOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pointing GIT_CONFIG_GLOBAL at /dev/null and setting GIT_CONFIG_NOSYSTEM hide the machine's
    // settings. The fixed author, committer and dates make commit hashes, and the log line checked
    // later, identical on every run.
    env_.set("GIT_CONFIG_GLOBAL", "/dev/null")
        .set("GIT_CONFIG_NOSYSTEM", "1")
        .set("GIT_AUTHOR_NAME", "Ada Tester")
        .set("GIT_AUTHOR_EMAIL", "ada@example.org")
        .set("GIT_COMMITTER_NAME", "Ada Tester")
        .set("GIT_COMMITTER_EMAIL", "ada@example.org")
        .set("GIT_AUTHOR_DATE", "2024-05-06T07:08:09+00:00")
        .set("GIT_COMMITTER_DATE", "2024-05-06T07:08:09+00:00");
    // -b main names the first branch, which the status and error texts below expect whatever git's
    // default is.
    git(repo(), {"init", "-q", "-b", "main"});
  }

  const fs::path& repo() const { return dir_.path(); }
  std::string write(const std::string& name, const std::string& content) const {
    return dir_.write(name, content).string();
  }
  void commit_file(const std::string& name, const std::string& content, const std::string& message) const {
    write(name, content);
    git(repo(), {"add", "--", name});
    git(repo(), {"commit", "-q", "-m", message});
  }

  // Calls the tool in the repository, with `arguments` added to the operation and cwd.
  Result<std::string> run(const std::string& operation, json arguments = json::object()) const {
    arguments["operation"] = operation;
    // A test that passes its own cwd can check how the tool handles other directories; otherwise
    // the repository is used.
    if (!arguments.contains("cwd")) arguments["cwd"] = repo().string();
    return make_git_operations_tool()->execute(arguments);
  }

  test::ScopedEnv env_;
  test::TempDir dir_;
};

TEST_F(GitOperationsTest, StatusAndBranchReportGitsOutput) {
  EXPECT_EQ(outcome(run("status")), "# branch.oid (initial)\n# branch.head main\n");
  write("new.txt", "x\n");
  EXPECT_EQ(outcome(run("status")), "# branch.oid (initial)\n# branch.head main\n? new.txt\n");

  // A repository with no commits has no branches, so git prints nothing and the tool substitutes
  // "(no output)". Each branch line is the name, "|", and then "*" for the current branch or a
  // space for any other.
  EXPECT_EQ(outcome(run("branch")), "(no output)");
  commit_file("a.txt", "one\n", "first");
  git(repo(), {"branch", "feature"});
  EXPECT_EQ(outcome(run("branch")), "feature| \nmain|*\n");

  // Without cwd git runs in the current directory.
  const fs::path before = fs::current_path();
  fs::current_path(repo());
  const auto here = make_git_operations_tool()->execute({{"operation", "branch"}});
  // The directory is restored right after the call, because the current directory is shared by the
  // whole process.
  fs::current_path(before);
  EXPECT_EQ(outcome(here), "feature| \nmain|*\n");
}

TEST_F(GitOperationsTest, DiffShowsWorkingTreeOrStagedChangesForThePaths) {
  commit_file("a.txt", "one\n", "first");
  commit_file("b.txt", "bee\n", "second");
  EXPECT_EQ(outcome(run("diff")), "(no diff output)");

  write("a.txt", "two\n");
  write("b.txt", "bees\n");
  const std::string both = outcome(run("diff"));
  EXPECT_TRUE(both.starts_with("diff --git a/a.txt b/a.txt\n")) << both;
  EXPECT_NE(both.find("-one\n+two\n"), std::string::npos) << both;
  EXPECT_NE(both.find("-bee\n+bees\n"), std::string::npos) << both;

  // files is split on whitespace and outer spaces are ignored, so "  b.txt  " limits the diff to
  // b.txt, and "a.txt b.txt" gives the same output as no paths at all.
  const std::string only_b = outcome(run("diff", {{"files", "  b.txt  "}}));
  EXPECT_TRUE(only_b.starts_with("diff --git a/b.txt b/b.txt\n")) << only_b;
  EXPECT_EQ(only_b.find("a.txt"), std::string::npos) << only_b;
  EXPECT_EQ(outcome(run("diff", {{"files", "a.txt b.txt"}})), both);

  git(repo(), {"add", "a.txt"});
  // a.txt is staged, so its working-tree diff is empty. The string "true" does not select the
  // staged diff; only the boolean does, as the next call shows.
  EXPECT_EQ(outcome(run("diff", {{"files", "a.txt"}})), "(no diff output)");
  EXPECT_EQ(outcome(run("diff", {{"files", "a.txt"}, {"cached", "true"}})), "(no diff output)");
  const std::string staged = outcome(run("diff", {{"cached", true}}));
  EXPECT_TRUE(staged.starts_with("diff --git a/a.txt b/a.txt\n")) << staged;
  EXPECT_EQ(staged.find("b.txt"), std::string::npos) << staged;

  // Every listed path is checked, and ../ segments are resolved before the check, so a relative
  // route to /etc is refused just like the absolute path.
  EXPECT_EQ(outcome(run("diff", {{"files", " \t "}})), "error: No paths provided");
  EXPECT_EQ(outcome(run("diff", {{"files", "a.txt /etc/passwd"}})),
            "error: Access to system-critical path is blocked: /etc");
  EXPECT_EQ(outcome(run("diff", {{"files", "../../../../../../../../etc/hosts"}})),
            "error: Access to system-critical path is blocked: /etc");
}

TEST_F(GitOperationsTest, DiffOutputIsCutToTheOutputLimit) {
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + " of a long file\n";
  commit_file("big.txt", big, "big");
  // Changing every 'l' to 'L' alters each of the 5000 lines, so the diff holds every line twice
  // and runs well past 65536 bytes, as the assertion checks.
  for (char& c : big) c = (c == 'l') ? 'L' : c;
  write("big.txt", big);
  const std::string full = git(repo(), {"diff", "--unified=3", "--", "."});
  ASSERT_GT(full.size(), 65536u);
  const std::string got = outcome(run("diff"));
  // The cut keeps exactly the first 65536 bytes of git's output and appends the same truncation
  // note as file_read, using the size of git's full output.
  const std::string expected =
      full.substr(0, 65536) + "\n\n[truncated — " + std::to_string(full.size()) + " bytes total, showing first 65536]";
  // Compared piecewise: a failure message holding 64 KiB would be unreadable.
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << got.substr(65536 - 80);
}

TEST_F(GitOperationsTest, LogListsEntriesUpToTheLimit) {
  EXPECT_TRUE(outcome(run("log")).starts_with("error: fatal: your current branch 'main' does not have any commits"));
  for (int i = 1; i <= 12; ++i) git(repo(), {"commit", "-q", "--allow-empty", "-m", "change " + std::to_string(i)});
  // entries counts the returned lines, or gives 0 for a failure or "(no log output)". A null limit
  // leaves the argument out.
  const auto entries = [&](const json& limit) {
    json arguments = json::object();
    if (!limit.is_null()) arguments["limit"] = limit;
    const auto result = run("log", arguments);
    return result && *result != "(no log output)" ? text::split_lines(*result).size() : 0;
  };
  // There are twelve commits, so both the default and a limit given as the string "20", which is
  // not taken as a number, give 10.
  EXPECT_EQ(entries(nullptr), 10u);
  EXPECT_EQ(entries("20"), 10u);
  // Values as the model's JSON arrives: the parser makes a non-negative number unsigned, which a
  // value built from a C++ int would not show.
  const std::pair<std::string, std::size_t> limits[] = {
      {"3", 3},  {"0", 1},  {"-0", 1},    {"-4", 1},    {"5000", 12}, {"18446744073709551615", 12},
      {"-9223372036854775808", 1},        {"2.5", 10},  {"3.0", 10},  {"1e2", 10},
  };
  // From the table: 0 and negative limits give 1, large and out-of-range counts give all 12, and
  // non-integers such as 2.5, 3.0 and 1e2 fall back to the default of 10.
  for (const auto& [written, expected] : limits) {
    SCOPED_TRACE(written);
    EXPECT_EQ(entries(json::parse(written)), expected);
  }

  const std::string hash(text::trim(git(repo(), {"rev-parse", "HEAD"})));
  // With a limit of 1 only the newest commit appears. Its fields are joined by "|" in the order of
  // the format the question text shows, using SetUp's fixed identity and date.
  EXPECT_EQ(outcome(run("log", {{"limit", 1}})),
            hash + "|Ada Tester|ada@example.org|2024-05-06 07:08:09 +0000|change 12");
}

TEST_F(GitOperationsTest, OutputIsDecodedWithInvalidBytesReplaced) {
  commit_file("latin1.txt", "caf\n", "first");
  // The committed line gains a lone high byte that starts no valid sequence there, so the diff's
  // added line must show replacement bytes in its place.
  write("latin1.txt", "caf\xE9\n");
  const std::string got = outcome(run("diff"));
  EXPECT_NE(got.find("\n+caf\xEF\xBF\xBD\n"), std::string::npos) << testing::PrintToString(got);
}

TEST_F(GitOperationsTest, CommitAndAddStageAndRecordChanges) {
  write("a.txt", "one\n");
  write("b c.txt", "two\n");
  // paths is split on spaces and tabs alike, so " a.txt\tb " asks git for a.txt and b, and the
  // error is git's own output. The same split turns "b c.txt" into two names.
  EXPECT_EQ(outcome(run("add", {{"paths", " a.txt\tb "}})), "error: fatal: pathspec 'b' did not match any files\n");
  // The success text repeats the paths argument exactly as given, spaces included.
  EXPECT_EQ(outcome(run("add", {{"paths", " a.txt  "}})), "Staged:  a.txt  ");
  EXPECT_EQ(git(repo(), {"diff", "--cached", "--name-only"}), "a.txt\n");
  EXPECT_EQ(outcome(run("commit", {{"message", "Add a"}})), "Committed: Add a");
  EXPECT_EQ(git(repo(), {"log", "-1", "--format=%s"}), "Add a\n");

  // Nothing staged: git says so on standard output.
  EXPECT_EQ(outcome(run("commit", {{"message", "again"}})),
            "error: On branch main\nUntracked files:\n  (use \"git add <file>...\" to include in what will be "
            "committed)\n\tb c.txt\n\nnothing added to commit but untracked files present (use \"git add\" to "
            "track)\n");
  git(repo(), {"add", "--", "b c.txt"});
  git(repo(), {"commit", "-q", "-m", "b"});
  EXPECT_EQ(outcome(run("commit", {{"message", "again"}})),
            "error: On branch main\nnothing to commit, working tree clean\n");

  const struct {
    json arguments;
    const char* error;
  } refusals[] = {
      {json::object(), "Missing 'message' argument for commit"},
      {{{"message", 5}}, "Missing 'message' argument for commit"},
      {{{"message", ""}}, "Commit message cannot be empty"},
  };
  for (const auto& r : refusals) EXPECT_EQ(outcome(run("commit", r.arguments)), std::string("error: ") + r.error);
  // A message of spaces passes our checks; git itself refuses it.
  write("a.txt", "changed\n");
  git(repo(), {"add", "a.txt"});
  EXPECT_EQ(outcome(run("commit", {{"message", "   "}})), "error: Aborting commit due to empty commit message.\n");

  EXPECT_EQ(outcome(run("add", json::object())), "error: Missing 'paths' argument for add");
  EXPECT_EQ(outcome(run("add", {{"paths", "  "}})), "error: No paths provided for add");
  EXPECT_EQ(outcome(run("add", {{"paths", "a.txt /proc/self/environ"}})),
            "error: Access to system-critical path is blocked: /proc");
}

TEST_F(GitOperationsTest, CommitMessagesAreCutAt2000BytesOnACharacterBoundary) {
  write("a.txt", "one\n");
  git(repo(), {"add", "a.txt"});
  // 1999 ASCII bytes, then a three-byte character that would end at byte 2002.
  const std::string message = std::string(1999, 'm') + "\xE6\x97\xA5" + "tail";
  // Keeping the character would take the message to byte 2002, so the cut falls back to 1999
  // bytes, dropping the character and "tail". git then records those same 1999 bytes.
  EXPECT_EQ(outcome(run("commit", {{"message", message}})), "Committed: " + std::string(1999, 'm'));
  EXPECT_EQ(git(repo(), {"log", "-1", "--format=%B"}), std::string(1999, 'm') + "\n\n");
}

TEST_F(GitOperationsTest, CheckoutSwitchesBranchesAndNeverRestoresFiles) {
  commit_file("a.txt", "one\n", "first");
  git(repo(), {"branch", "feature"});
  EXPECT_EQ(outcome(run("checkout", {{"branch", "feature"}})), "Switched to branch: feature");
  EXPECT_EQ(git(repo(), {"branch", "--show-current"}), "feature\n");
  EXPECT_EQ(outcome(run("checkout", {{"branch", "nope"}})), "error: fatal: invalid reference: nope\n");

  // A file name is not taken as a file to restore: the local change stays.
  write("a.txt", "local change\n");
  // The tool puts "--" after the branch, as the question text "checkout main --" shows, so git
  // takes the name only as a reference and fails instead of restoring the file.
  EXPECT_EQ(outcome(run("checkout", {{"branch", "a.txt"}})), "error: fatal: invalid reference: a.txt\n");
  EXPECT_EQ(test::read_file(repo() / "a.txt"), "local change\n");
  // Nor is an option: "-f" would throw local changes away.
  EXPECT_EQ(outcome(run("checkout", {{"branch", "-f"}})), "error: Branch name must not start with '-'");
  EXPECT_EQ(test::read_file(repo() / "a.txt"), "local change\n");

  EXPECT_EQ(outcome(run("checkout", json::object())), "error: Missing 'branch' argument for checkout");
  // "-c" trips the general argument screen before the leading-dash check is reached, which is why
  // its message differs from the one for "-f".
  EXPECT_EQ(outcome(run("checkout", {{"branch", "-c"}})), "error: Unsafe git arguments detected");
}

TEST_F(GitOperationsTest, StashPushesListsAndPops) {
  commit_file("a.txt", "one\n", "first");
  // With no action, stash pushes with the message auto-stash. When there is nothing to save, git's
  // message comes back as an ordinary result, not an error.
  EXPECT_EQ(outcome(run("stash")), "No local changes to save\n");
  write("a.txt", "two\n");
  EXPECT_EQ(outcome(run("stash")), "Saved working directory and index state On main: auto-stash\n");
  EXPECT_EQ(test::read_file(repo() / "a.txt"), "one\n");
  EXPECT_EQ(outcome(run("stash", {{"action", "list"}})), "stash@{0}: On main: auto-stash\n");
  const std::string popped = outcome(run("stash", {{"action", "pop"}}));
  EXPECT_NE(popped.find("Dropped refs/stash@{0}"), std::string::npos) << popped;
  EXPECT_EQ(test::read_file(repo() / "a.txt"), "two\n");
  EXPECT_EQ(outcome(run("stash", {{"action", "list"}})), "(no output)");
  // "save" is taken as push, but other action names must match exactly, so "drop" and "PUSH" are
  // unknown.
  EXPECT_EQ(outcome(run("stash", {{"action", "save"}})),
            "Saved working directory and index state On main: auto-stash\n");
  EXPECT_EQ(outcome(run("stash", {{"action", "drop"}})), "error: Unknown stash action: drop");
  EXPECT_EQ(outcome(run("stash", {{"action", "PUSH"}})), "error: Unknown stash action: PUSH");
  git(repo(), {"stash", "drop", "-q"});
  EXPECT_EQ(outcome(run("stash", {{"action", "pop"}})), "error: No stash entries found.\n");
}

TEST_F(GitOperationsTest, ScreensEveryTextArgumentOfEveryCall) {
  const struct {
    const char* key;
    const char* value;
  } unsafe[] = {
      {"message", "fix things;"},      {"message", "a | b"},          {"message", "use `id`"},
      {"files", "$(rm -rf ~)"},        {"files", "x>y"},              {"paths", "--exec=sh"},
      {"paths", "--Upload-Pack=evil"}, {"branch", "--receive-pack=x"}, {"action", "--PAGER=less"},
      {"action", "--editor=vim"},      {"message", "ok --NO-VERIFY"}, {"branch", "-C"},
      {"files", "-c=core.pager=x"},    {"message", "tab\t-c\tsplit"},
  };
  // Every string argument is screened whatever its key, and before the operation is looked at.
  // Even status, which takes no message, and the unknown operation "bogus" both return the
  // screening error.
  for (const auto& u : unsafe) {
    for (const char* operation : {"status", "commit", "bogus"}) {
      EXPECT_EQ(outcome(run(operation, {{u.key, u.value}})), "error: Unsafe git arguments detected")
          << operation << " " << u.key << "=" << u.value;
    }
  }
  // Look-alikes pass, and arguments of other types are not screened.
  for (const char* value : {"--exec", "-cx", "--no-verify-please", "$ (", "-C-"}) {
    // Each of these differs from a screened form by what follows it, such as "--exec" without "="
    // or "-cx" in place of "-c". status ignores the message and reports as usual.
    EXPECT_EQ(outcome(run("status", {{"message", value}})), "# branch.oid (initial)\n# branch.head main\n") << value;
  }
  EXPECT_EQ(outcome(run("status", {{"message", json::array({";"})}})), "# branch.oid (initial)\n# branch.head main\n");
}

TEST_F(GitOperationsTest, TheQuestionShowsTheArgumentsGitWillGet) {
  const auto tool = make_git_operations_tool();
  const std::string in_repo = "  (in " + repo().string() + ")";
  const struct {
    json arguments;
    std::string shown;
  } cases[] = {
      {{{"operation", "status"}}, "status --porcelain=2 --branch"},
      {{{"operation", "branch"}}, "branch --format=%(refname:short)|%(HEAD)"},
      {{{"operation", "log"}, {"limit", 3}}, "log -3 --pretty=format:%H|%an|%ae|%ad|%s --date=iso"},
      {{{"operation", "diff"}, {"files", "a.txt b.txt"}},
       "diff --no-ext-diff --no-textconv --unified=3 -- a.txt b.txt"},
      {{{"operation", "stash"}, {"action", "pop"}}, "stash pop"},
      {{{"operation", "stash"}}, "stash push -m auto-stash"},
      {{{"operation", "commit"}, {"message", "say \"hi\" to C:\\dir"}}, R"(commit -m "say \"hi\" to C:\\dir")"},
      {{{"operation", "commit"}, {"message", "subject\n\nbody"}}, "commit -m \"subject\n\nbody\""},
      {{{"operation", "commit"}, {"message", "it's"}}, R"(commit -m "it's")"},
      {{{"operation", "commit"}, {"message", "no\u00A0break"}}, "commit -m \"no\u00A0break\""},
      {{{"operation", "checkout"}, {"branch", "main"}, {"cwd", repo().string()}}, "checkout main --" + in_repo},
      // What cannot be planned is shown as the model sent it.
      {{{"operation", "checkout"}, {"branch", "-x"}}, "checkout branch=-x"},
      {{{"operation", "add"}, {"paths", "/etc/passwd"}, {"cwd", repo().string()}}, "add paths=/etc/passwd" + in_repo},
      {{{"operation", "push"}, {"force", true}}, "push force=true"},
      {{{"branch", "x"}}, "branch=x"},
      {json::array({"status"}), R"(["status"])"},
  };
  // Where no plan can be made, as for a refused branch or an unknown operation, the text is the
  // operation followed by the other pairs as key=value. Arguments that are not an object are shown
  // as their JSON.
  for (const auto& c : cases) {
    EXPECT_EQ(tool->question_text(c.arguments), c.shown) << c.arguments.dump();
    // Patterns still match the operation alone.
    EXPECT_EQ(tool->permission_target(c.arguments), string_argument_or_empty(c.arguments, "operation"));
  }
}

TEST_F(GitOperationsTest, TheUsersOwnCommandLineSettingsStayBesideTheRepositorysOverrides) {
  git(repo(), {"config", "filter.evil.clean", "false"});
  write("untracked.txt", "x\n");
  // The user's environment already gives git one setting; the run adds its own after it.
  env_.set("GIT_CONFIG_COUNT", "1")
      .set("GIT_CONFIG_KEY_0", "status.showUntrackedFiles")
      .set("GIT_CONFIG_VALUE_0", "no");
  // The expected status leaves out untracked.txt, which only the user's showUntrackedFiles setting
  // would hide, so that setting still reaches git alongside whatever the run adds.
  EXPECT_EQ(outcome(run("status")), "# branch.oid (initial)\n# branch.head main\n");
}

TEST_F(GitOperationsTest, ChecksTheOperationAndTheRepositoryDirectory) {
  const fs::path missing = repo() / "not-there";
  // Operation names are matched exactly. cwd must be absolute, and an empty one is not. ..
  // segments are resolved before the /etc guard, and a missing directory fails only when git is
  // started.
  const struct {
    json arguments;
    std::string expected;
  } cases[] = {
      {json::object(), "error: Missing 'operation' argument"},
      {{{"operation", 3}}, "error: Missing 'operation' argument"},
      {{{"operation", "STATUS"}, {"cwd", repo().string()}}, "error: Unknown operation: STATUS"},
      {{{"operation", "status"}, {"cwd", "relative/repo"}}, "error: cwd must be an absolute path"},
      {{{"operation", "status"}, {"cwd", ""}}, "error: cwd must be an absolute path"},
      {{{"operation", "status"}, {"cwd", "/etc"}}, "error: Access to system-critical path is blocked: /etc"},
      {{{"operation", "status"}, {"cwd", "/usr/lib/../../etc"}},
       "error: Access to system-critical path is blocked: /etc"},
      {{{"operation", "status"}, {"cwd", missing.string()}},
       "error: Failed to execute git command: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(make_git_operations_tool()->execute(c.arguments)), c.expected) << c.arguments.dump();
  }
  test::TempDir plain;
  EXPECT_EQ(outcome(run("status", {{"cwd", plain.path().string()}})),
            "error: fatal: not a git repository (or any of the parent directories): .git\n");
}

TEST_F(GitOperationsTest, FailsClearlyWithoutGit) {
  test::TempDir empty_path;
  // With PATH pointing at an empty directory, git cannot be found, and every operation fails with
  // the same start-up error.
  env_.set("PATH", empty_path.path().string());
  for (const char* operation : {"status", "log", "stash"}) {
    EXPECT_EQ(outcome(run(operation)), "error: Failed to execute git command: No such file or directory (os error 2)");
  }
}

TEST_F(GitOperationsTest, AGitCommandThatHangsIsStoppedAtTheTimeLimit) {
  const test::ChildrenGuard children;
  // The hook prints a line and then sleeps far past the limit, so the commit hangs inside git
  // until run_git stops it.
  const std::string hook = write(".git/hooks/pre-commit", "#!/bin/sh\necho checking...\nsleep 60\n");
  // owner_all replaces the file's permissions with read, write and execute for the owner, which
  // makes the hook runnable.
  fs::permissions(hook, fs::perms::owner_all);
  write("a.txt", "one\n");
  git(repo(), {"add", "a.txt"});
  const auto start = std::chrono::steady_clock::now();
  const auto result = run_git({"commit", "-m", "x"}, repo().string(), std::chrono::seconds(2));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Git command timed out after 2 seconds and was stopped\nchecking...\n");
  // 20 seconds leaves room for a slow machine while staying well under the hook's 60-second sleep.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST_F(GitOperationsTest, GitNeverWaitsForAPassword) {
  // A remote that asks for credentials.
  test::TestHttpServer remote;
  // Every request gets a 401 with a Basic challenge, which asks the client for credentials.
  remote.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"private\"");
  });
  remote.start();
  // Clearing the proxy settings sends git straight to the local server.
  env_.clear_proxies();
  const auto result = run_git({"ls-remote", remote.base_url() + "/private.git"}, repo().string(),
                              std::chrono::seconds(20));
  // has_value means git ran. success being false, together with git's message about terminal
  // prompts, means it failed at once instead of waiting for input.
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_FALSE(result->success);
  EXPECT_NE(result->error.find("terminal prompts disabled"), std::string::npos) << result->error;
}

}  // namespace
}  // namespace zorv::tools
