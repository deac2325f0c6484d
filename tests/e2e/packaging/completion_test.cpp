// The installed completion scripts in real bash, zsh and fish: each shell finds the script where
// it looks for vendor completions, and Tab completes commands, profile names and files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "e2e/packaging/packaging_support.h"
#include "support/pty_session.h"

namespace zorv::test::packaging {
namespace {

namespace fs = std::filesystem;
using Candidates = std::set<std::string>;

// Every top-level command the scripts are expected to offer after "zorv ".
const Candidates kCommands = {"start", "config", "profile", "mcp", "run", "create", "plan", "help"};
const Candidates kProfileCommands = {"list", "show", "create", "delete", "rename", "switch", "default", "help"};
const Candidates kMcpCommands = {"list", "help"};
// "default" always exists; the others are config.<name>.toml files of the user's configuration.
const Candidates kProfiles = {"default", "staging", "work"};
// File completion runs with tasks() as the working directory, so these are bare names.
const Candidates kTaskFiles = {"notes.txt", "review.md"};

// Takes `names` by value and returns the reduced copy; a name that is absent from it is simply
// skipped.
Candidates without(Candidates names, const Candidates& removed) {
  for (const auto& name : removed)
    names.erase(name);
  return names;
}

// A user with two profiles besides the default one and a folder of task files.
class Completion : public ::testing::Test {
protected:
  // Two extra profile files, a config-directory file that does not match config.<name>.toml and so
  // must never be offered as a profile, and two task files.
  Completion() {
    home_.write(".config/zorv/config.toml", "default_profile = \"default\"\n");
    home_.write(".config/zorv/config.work.toml", "");
    home_.write(".config/zorv/config.staging.toml", "");
    home_.write(".config/zorv/credentials.toml.bak", ""); // not a profile file
    home_.write("tasks/review.md", "# Review\n");
    home_.write("tasks/notes.txt", "");
  }

  fs::path tasks() const { return home_.path() / "tasks"; }
  // Resolves a completion script under the installed tree's share directory.
  std::string script(const char* relative) const { return (installed_tree().usr() / "share" / relative).string(); }

  // The environment of a user whose system has the installed tree as /usr.
  std::map<std::string, std::string> user_env() const {
    // The installed bin directory goes first on PATH, with a fallback when PATH is unset.
    // INPUTRC=/dev/null keeps the readline settings of the machine running the test out of bash's
    // behaviour.
    const char* path = std::getenv("PATH");
    return {{"HOME", home_.path().string()},
            {"PATH", (installed_tree().usr() / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
            {"XDG_DATA_DIRS", (installed_tree().usr() / "share").string()},
            {"LANG", "C.UTF-8"},
            {"TERM", "xterm"},
            {"INPUTRC", "/dev/null"}};
  }

  // What bash's completion function offers for `line` (the cursor at its end), the way bash
  // splits it into words: "=" is a word of its own.
  Candidates bash_candidates(const std::string& line) const {
    // Splits like bash's completion words, for example "zorv --profile=wo" becomes zorv,
    // --profile, =, wo. A trailing space leaves an empty last word, so "zorv " completes an empty
    // word.
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
      if (c == ' ' || c == '=') {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (c == '=') words.push_back("=");
      } else {
        word += c;
      }
    }
    words.push_back(word);
    // The inline script sources the completion file passed as $1, makes the remaining arguments
    // COMP_WORDS with the cursor on the last one, calls _zorv and prints COMPREPLY one entry per
    // line; the second "bash" fills $0.
    std::vector<std::string> command = {
        "bash",
        "--norc",
        "-c",
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _zorv; printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash",
        script("bash-completion/completions/zorv")};
    command.insert(command.end(), words.begin(), words.end());
    const auto result = run_command(command, with_env(user_env(), tasks()));
    EXPECT_EQ(result.status, 0) << result.err;
    Candidates found;
    for (const auto& candidate : lines_of(result.out)) {
      // Empty lines are skipped, so an empty COMPREPLY compares equal to an empty expected set.
      if (!candidate.empty()) found.insert(candidate);
    }
    return found;
  }

  // What fish offers for `line`, the value part only after "--option=".
  Candidates fish_candidates(const std::string& line) const {
    // `complete -C` prints one candidate per line, optionally followed by a tab and a description,
    // which is cut off below.
    const auto result = run_command({"fish", "-c", "complete -C\"$argv[1]\"", line}, with_env(user_env(), tasks()));
    EXPECT_EQ(result.status, 0) << result.err;
    // For "--profile=wo" the last word's '=' sits at index 9, so a candidate "--profile=work" is
    // cut to "work". This lets bash and fish share one table of expected results.
    const auto last_space = line.rfind(' ');
    const auto last_word = line.substr(last_space == std::string::npos ? 0 : last_space + 1);
    const auto equals = last_word.find('=');
    Candidates found;
    for (auto candidate : lines_of(result.out)) {
      candidate = candidate.substr(0, candidate.find('\t'));
      if (equals != std::string::npos && candidate.starts_with(last_word.substr(0, equals + 1))) {
        candidate = candidate.substr(equals + 1);
      }
      found.insert(candidate);
    }
    return found;
  }

  TempDir home_;
};

struct CompletionCase {
  std::string line;
  Candidates expected;
};

std::vector<CompletionCase> completion_cases() {
  return {
      {"zorv pro", {"profile"}},
      {"zorv ", kCommands},
      // After an option the first word is a task: only these keep a command meaning.
      {"zorv -y ", {"run", "plan", "start", "config"}},
      {"zorv -y pro", {}},
      {"zorv re", {"review.md"}}, // no command starts so: a task file
      {"zorv profile sw", {"switch"}},
      {"zorv profile ", kProfileCommands},
      {"zorv profile delete ", kProfiles},
      {"zorv profile switch w", {"work"}},
      {"zorv profile create ", {}},
      {"zorv profile create new --copy-from ", kProfiles},
      {"zorv mcp ", kMcpCommands},
      {"zorv mcp l", {"list"}},
      {"zorv mcp list ", {}},
      {"zorv --profile ", kProfiles},
      {"zorv --profile=wo", {"work"}},
      {"zorv run --profile st", {"staging"}},
      {"zorv run rev", {"review.md"}},
      {"zorv plan ", kTaskFiles},
      {"zorv create ", kTaskFiles},
      {"zorv create new.md ", {}},
      {"zorv start ", {}},
      {"zorv -m ", {}},
      {"zorv --output-format ", {"text", "json", "stream-json"}},
      {"zorv --output-format=st", {"stream-json"}},
      {"zorv run --output-format j", {"json"}},
      {"zorv --output-format json ", {"run", "plan", "start", "config"}},
      {"zorv help ", kCommands},
      {"zorv help profile ", kProfileCommands},
      {"zorv help mcp ", kMcpCommands},
  };
}

// The options each command's help lists are the options completed after it.
std::vector<CompletionCase> option_cases() {
  // The top-level options are read from the help output, so the table follows the help text; "zorv
  // --" drops the single-dash short forms.
  const auto top = help_options({}).names;
  return {
      {"zorv -", top},
      {"zorv --", without(top, {"-h", "-m", "-s", "-V", "-v", "-y"})},
      {"zorv run x -", help_options({"run"}).names},
      {"zorv plan x -", help_options({"plan"}).names},
      {"zorv profile create x -", help_options({"profile", "create"}).names},
      {"zorv profile switch x -", help_options({"profile", "switch"}).names},
  };
}

TEST_F(Completion, ScriptsParseInTheirShells) {
  for (const auto& [shell, relative] :
       std::vector<std::pair<std::string, const char*>>{{"bash", "bash-completion/completions/zorv"},
                                                        {"zsh", "zsh/vendor-completions/_zorv"},
                                                        {"fish", "fish/vendor_completions.d/zorv.fish"}}) {
    // `-n` only parses the script without running it; an empty stderr also catches warnings.
    const auto result = run_command({shell, "-n", script(relative)});
    EXPECT_EQ(result.status, 0) << shell << ": " << result.err;
    EXPECT_EQ(result.err, "") << shell;
  }
}

TEST_F(Completion, BashOffersCommandsProfilesFilesAndTheHelpOptions) {
  for (const auto& cases : {completion_cases(), option_cases()}) {
    for (const auto& [line, expected] : cases)
      EXPECT_EQ(bash_candidates(line), expected) << line;
  }
}

TEST_F(Completion, FishOffersCommandsProfilesFilesAndTheHelpOptions) {
  for (const auto& cases : {completion_cases(), option_cases()}) {
    for (const auto& [line, expected] : cases)
      EXPECT_EQ(fish_candidates(line), expected) << line;
  }
}

// Types `line` and a Tab in an interactive shell and expects `completed` on the screen; then
// clears the line with Ctrl+U.
void expect_tab_completes(PtySession& shell, const std::string& line, const std::string& completed) {
  shell.send(line + "\t");
  EXPECT_TRUE(shell.wait_for(completed)) << "after typing \"" << line << "<Tab>\":\n" << shell.text();
  // Ctrl+U clears the typed line so the next case starts at an empty prompt.
  shell.send("\x15");
}

TEST_F(Completion, TabCompletesInInteractiveBashWithBashCompletion) {
  // This case needs the system bash-completion package, which finds the script through
  // XDG_DATA_DIRS.
  ASSERT_TRUE(fs::exists("/usr/share/bash-completion/bash_completion"));
  auto env = user_env();
  env["PS1"] = "$ ";
  PtySession bash("/bin/bash", {"--norc", "--noprofile", "-i"}, env, tasks().string());
  // bash-completion loads the script on first use from <XDG_DATA_DIRS>/bash-completion/completions.
  bash.send("source /usr/share/bash-completion/bash_completion; echo loaded-$((6 * 7))\n");
  ASSERT_TRUE(bash.wait_for("loaded-42")) << bash.text();
  expect_tab_completes(bash, "zorv pro", "zorv profile ");
  expect_tab_completes(bash, "zorv profile sw", "zorv profile switch ");
  expect_tab_completes(bash, "zorv --profile=wo", "zorv --profile=work ");
  expect_tab_completes(bash, "zorv run rev", "zorv run review.md ");
  // A double Tab lists every candidate when there is more than one.
  bash.send("zorv profile delete \t\t");
  EXPECT_TRUE(bash.wait_for("staging")) << bash.text();
  EXPECT_THAT(bash.text(), ::testing::ContainsRegex("default +staging +work"));
  bash.send("\x15"
            "exit\n");
  EXPECT_EQ(bash.wait_exit(), 0);
}

// Sources the script directly, with no bash-completion present; only command completion is checked
// here.
TEST_F(Completion, TabCompletesInInteractiveBashWithoutBashCompletion) {
  auto env = user_env();
  env["PS1"] = "$ ";
  PtySession bash("/bin/bash", {"--norc", "--noprofile", "-i"}, env, tasks().string());
  bash.send("source '" + script("bash-completion/completions/zorv") + "'; echo loaded-$((6 * 7))\n");
  ASSERT_TRUE(bash.wait_for("loaded-42")) << bash.text();
  expect_tab_completes(bash, "zorv pro", "zorv profile ");
  expect_tab_completes(bash, "zorv profile sw", "zorv profile switch ");
  bash.send("exit\n");
  EXPECT_EQ(bash.wait_exit(), 0);
}

TEST_F(Completion, TabCompletesInInteractiveZsh) {
  const std::string zsh = find_program("zsh");
  ASSERT_FALSE(zsh.empty()) << "zsh is not installed";
  // Puts the vendor-completions directory on fpath before compinit runs; -u skips compinit's
  // directory-permission check, and the dump file stays inside the temporary home. In a zsh prompt
  // "%%" prints a literal "%".
  home_.write(".zshrc", "fpath=('" + script("zsh/vendor-completions") + "' $fpath)\n" +
                            "autoload -Uz compinit && compinit -u -d '" + (home_.path() / ".zcompdump").string() +
                            "'\nPS1='%% '\n");
  auto env = user_env();
  // ZDOTDIR makes zsh read the .zshrc written above, and -d skips the global startup files.
  env["ZDOTDIR"] = home_.path().string();
  PtySession shell(zsh, {"-d", "-i"}, env, tasks().string());
  shell.send("echo loaded-$((6 * 7))\n");
  ASSERT_TRUE(shell.wait_for("loaded-42")) << shell.text();
  expect_tab_completes(shell, "zorv pro", "zorv profile ");
  expect_tab_completes(shell, "zorv profile sw", "zorv profile switch ");
  expect_tab_completes(shell, "zorv --profile=wo", "zorv --profile=work ");
  expect_tab_completes(shell, "zorv run rev", "zorv run review.md ");
  expect_tab_completes(shell, "zorv --th", "zorv --think ");
  expect_tab_completes(shell, "zorv --output-format st", "zorv --output-format stream-json ");
  expect_tab_completes(shell, "zorv plan x --sub", "zorv plan x --subtask ");
  // In zsh a single Tab lists the candidates when the completion is ambiguous.
  shell.send("zorv profile delete \t");
  EXPECT_TRUE(shell.wait_for("staging")) << shell.text();
  EXPECT_THAT(shell.text(), ::testing::ContainsRegex("default +staging +work"));
  shell.send("\x15"
             "exit\n");
  EXPECT_EQ(shell.wait_exit(), 0);
}

} // namespace
} // namespace zorv::test::packaging
