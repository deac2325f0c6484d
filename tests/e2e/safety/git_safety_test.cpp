// git_operations in a repository whose own configuration names programs: a checkout the user did
// not write must not run them through a harmless-looking status or diff. Hooks the user
// installed, and the user's own settings, still apply.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/safety/tool_call_run.h"
#include "util/process.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSuccess = R"({"state":"success","output":"done","description":"finished"})";

// Runs git for setting a repository up, with the run's home as HOME; fails the test when git fails.
void git(const ToolCallRun& run, std::vector<std::string> args) {
  process::Command command;
  command.program = "git";
  command.arguments = std::move(args);
  command.working_directory = run.work();
  command.extra_environment = {{"HOME", run.home().home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  const auto result = process::run_captured(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->exit.succeeded()) << result->err.kept;
}

struct ProgramCase {
  const char* name;
  std::vector<std::vector<std::string>> local_config;  // `git config` arguments, PROGRAM replaced
  std::string attributes;                              // .gitattributes
  json arguments;                                      // the call, run in the repository
  bool program_runs;
  std::string result_part;  // a part of what the model gets back; empty: not checked
  std::string global_config = "";  // ~/.gitconfig, PROGRAM replaced
  std::string hook = "";           // the name of a hook in .git/hooks that runs PROGRAM
  // Runs before the settings are made, on a repository with a.txt changed from "one" to "two".
  std::function<void(const ToolCallRun&)> prepare = [](const ToolCallRun&) {};
};

void git(const ToolCallRun& run, std::vector<std::string> args);

// A stash whose change to a.txt conflicts with the commit made after it.
void conflicting_stash(const ToolCallRun& run) {
  git(run, {"stash", "-q"});
  run.home().write("work/a.txt", "three\n");
  git(run, {"commit", "-q", "-a", "-m", "third"});
}

std::vector<ProgramCase> program_cases() {
  const json status = {{"operation", "status"}};
  const json diff = {{"operation", "diff"}};
  const json commit = {{"operation", "commit"}, {"message", "second"}};
  const std::string changed = "-one\n+two\n";
  return {
      {"core.fsmonitor does not run on status",
       {{"core.fsmonitor", "PROGRAM"}},
       "",
       status,
       false,
       "# branch.head main"},
      {"diff.external does not run on diff", {{"diff.external", "PROGRAM"}}, "", diff, false, changed},
      {"a diff driver's command does not run on diff",
       {{"diff.ext.command", "PROGRAM"}},
       "*.txt diff=ext\n",
       diff,
       false,
       changed},
      {"a textconv driver does not run on diff",
       {{"diff.conv.textconv", "PROGRAM"}},
       "*.txt diff=conv\n",
       diff,
       false,
       changed},
      {"a clean filter does not run on status",
       {{"filter.evil.clean", "PROGRAM"}, {"filter.evil.required", "true"}},
       "*.txt filter=evil\n",
       status,
       false,
       ".M N... 100644 100644 100644"},
      {"a clean filter does not run on diff",
       {{"filter.evil.clean", "PROGRAM"}, {"filter.evil.process", "PROGRAM"}},
       "*.txt filter=evil\n",
       diff,
       false,
       changed},
      {"a clean filter does not run on add",
       {{"filter.evil.clean", "PROGRAM"}},
       "*.txt filter=evil\n",
       {{"operation", "add"}, {"paths", "a.txt"}},
       false,
       "Staged: a.txt"},
      {"a filter whose name holds '=' does not run on status",
       {{"filter.a=b.clean", "PROGRAM"}},
       "*.txt filter=a=b\n",
       status,
       false,
       ".M N... 100644 100644 100644"},
      {"a merge driver does not run when a stash is popped",
       {{"merge.evil.driver", "PROGRAM %O %A %B"}},
       "*.txt merge=evil\n",
       {{"operation", "stash"}, {"action", "pop"}},
       false,
       "CONFLICT",
       "",
       "",
       conflicting_stash},
      {"gpg.program does not run on commit",
       {{"commit.gpgsign", "true"}, {"gpg.program", "PROGRAM"}},
       "",
       commit,
       false,
       ""},
      {"a filter of the user's own settings still runs",
       {},
       "*.txt filter=mine\n",
       status,
       true,
       "",
       "[filter \"mine\"]\n\tclean = PROGRAM\n"},
      {"a hook the user installed still runs on commit", {}, "", commit, true, "Committed: second", "", "pre-commit"},
  };
}

std::string with_program(std::string text, const std::string& program) {
  for (std::size_t at = text.find("PROGRAM"); at != std::string::npos; at = text.find("PROGRAM", at)) {
    text.replace(at, 7, program);
    at += program.size();
  }
  return text;
}

TEST(GitRepositoryPrograms, RunOnlyWhereTheUserSetThemUp) {
  for (const ProgramCase& c : program_cases()) {
    SCOPED_TRACE(c.name);
    ToolCallRun run;
    const fs::path marker = run.home().home() / "program-ran";
    // Records that it ran, then acts as a harmless filter, textconv or diff program.
    const fs::path program = run.home().write(
        "bin/program", "#!/bin/sh\necho \"$*\" >> '" + marker.string() +
                           "'\nif [ -f \"$1\" ]; then cat \"$1\"; elif [ $# -eq 0 ]; then cat; fi\nexit 0\n");
    fs::permissions(program, fs::perms::owner_all);

    git(run, {"init", "-q", "-b", "main"});
    git(run, {"config", "user.name", "Ada Tester"});
    git(run, {"config", "user.email", "ada@example.org"});
    run.home().write("work/a.txt", "one\n");
    git(run, {"add", "a.txt"});
    git(run, {"commit", "-q", "-m", "first"});
    // The same size, so that git must read the file to see the change.
    run.home().write("work/a.txt", "two\n");
    git(run, {"add", "a.txt"});
    if (c.arguments["operation"] != "commit") git(run, {"reset", "-q"});

    c.prepare(run);
    // Set up only now, so that the set-up itself runs none of them.
    for (const auto& setting : c.local_config) {
      git(run, {"config", setting[0], with_program(setting[1], program.string())});
    }
    if (!c.attributes.empty()) run.home().write("work/.gitattributes", c.attributes);
    if (!c.global_config.empty()) run.home().write(".gitconfig", with_program(c.global_config, program.string()));
    if (!c.hook.empty()) {
      const fs::path hook =
          run.home().write("work/.git/hooks/" + c.hook, "#!/bin/sh\n'" + program.string() + "' hook\n");
      fs::permissions(hook, fs::perms::owner_all);
    }

    json arguments = c.arguments;
    arguments["cwd"] = run.work().string();
    run.model().script({call("g1", "git_operations", arguments), say(std::string(kSuccess))});
    const auto result = run.run({"--yes", "use git"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(fs::exists(marker), c.program_runs) << read_file(marker);
    if (!c.result_part.empty()) {
      EXPECT_NE(run.tool_result("g1").find(c.result_part), std::string::npos) << run.tool_result("g1");
    }
  }
}

}  // namespace
}  // namespace zorv::test
