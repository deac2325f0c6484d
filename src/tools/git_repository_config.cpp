#include "tools/git_repository_config.h"

#include <map>
#include <string_view>

#include "tools/git_runner.h"

namespace zorv::tools {

namespace {

// The settings that name a program git may run in the commands of git_operations: filters when
// content is read or written, merge drivers when a stash is popped, the signing programs on
// commit and when log shows signatures.
constexpr std::string_view kProgramSettings =
    R"re(^(filter\..+\.(clean|smudge|process|required)|merge\..+\.driver|)re"
    R"re(gpg\.(program|openpgp\.program|x509\.program|ssh\.program|ssh\.defaultkeycommand))$)re";

// What a setting becomes when only the repository set it: git's own default program, or nothing.
struct Neutral {
  std::string_view key;
  std::string_view value;
};
constexpr Neutral kNeutralValues[] = {
    {"gpg.program", "gpg"},
    {"gpg.openpgp.program", "gpg"},
    {"gpg.x509.program", "gpgsm"},
    {"gpg.ssh.program", "ssh-keygen"},
    {"gpg.ssh.defaultkeycommand", ""},
};

std::string_view neutral_value(std::string_view key) {
  for (const auto& [name, value] : kNeutralValues) {
    if (name == key) return value;
  }
  // A merge driver that fails leaves a conflict for the user to see.
  if (key.starts_with("merge.")) return "false";
  // A filter: no command runs, and a missing one is no error.
  return key.ends_with(".required") ? "false" : "";
}

// Who set one setting: whether the repository did, and the last value the user gave.
struct Values {
  bool set_by_repository = false;
  std::optional<std::string> users;
};

}  // namespace

std::vector<GitSetting> repository_program_overrides(const std::optional<std::string>& directory) {
  const auto listed = run_git({"config", "--show-scope", "-z", "--get-regexp", std::string(kProgramSettings)},
                              directory, std::chrono::seconds(30));
  if (!listed || !listed->success) return {};

  // Entries are "scope NUL key LF value NUL" (a key without a value has no LF).
  std::map<std::string, Values> settings;
  std::string_view rest = listed->output;
  while (!rest.empty()) {
    const std::size_t scope_end = rest.find('\0');
    if (scope_end == std::string_view::npos) break;
    const std::string_view scope = rest.substr(0, scope_end);
    rest.remove_prefix(scope_end + 1);
    const std::size_t entry_end = std::min(rest.find('\0'), rest.size());
    const std::string_view entry = rest.substr(0, entry_end);
    rest.remove_prefix(std::min(entry_end + 1, rest.size()));
    const std::size_t line_feed = entry.find('\n');
    const std::string key(entry.substr(0, line_feed));
    Values& values = settings[key];
    if (scope == "local" || scope == "worktree") {
      values.set_by_repository = true;
    } else {
      values.users = line_feed == std::string_view::npos ? "true" : std::string(entry.substr(line_feed + 1));
    }
  }

  std::vector<GitSetting> overrides;
  for (const auto& [key, values] : settings) {
    if (!values.set_by_repository) continue;
    overrides.push_back({key, values.users ? *values.users : std::string(neutral_value(key))});
  }
  return overrides;
}

}  // namespace zorv::tools
