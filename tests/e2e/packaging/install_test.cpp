// `cmake --install` into a temporary DESTDIR: the files it puts there, and the man page as
// `man` renders it, checked against the parser's own help.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "e2e/packaging/packaging_support.h"
#include "providers/catalog.h"
#include "util/utf8.h"

namespace zorv::test::packaging {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The install uses prefix /usr inside DESTDIR, so the page sits under usr(). Every test reads the
// tree that installed_tree() builds once.
std::string man_page_path() { return (installed_tree().usr() / "share/man/man1/zorv.1.gz").string(); }

// The man page rendered by man-db at `width` columns; warnings of every kind enabled.
ProcessResult render_man_page(int width) {
  // -l makes man read this file instead of searching its database. MANPAGER=cat writes the page to
  // stdout unpaged, and MANWIDTH fixes the line length that the width check depends on.
  return run_command({"man", "--warnings=w", "-l", man_page_path()},
                     with_env({{"MANWIDTH", std::to_string(width)}, {"MANPAGER", "cat"}}));
}

// The rendered page split into sections: heading line -> the lines below it.
std::map<std::string, std::vector<std::string>> sections(const std::string& rendered) {
  std::map<std::string, std::vector<std::string>> found;
  std::string current;
  for (const auto& line : lines_of(rendered)) {
    // A heading starts in column 0 and is neither the header line, which carries "(1)", nor the
    // footer, which carries the version. For example "OPTIONS" becomes a key and "       -m,
    // --model MODEL" goes under it. Lines before the first heading are dropped because current is
    // still empty.
    if (!line.empty() && line.front() != ' ' && line.find("(1)") == std::string::npos &&
        line.find("zorv " ZORV_VERSION) == std::string::npos) {
      current = line;
      // The entry is created even when no lines follow, so an empty section still counts as a
      // heading.
      found[current];
    } else if (!current.empty()) {
      // Blank lines are kept, so joined() reproduces paragraph breaks.
      found[current].push_back(line);
    }
  }
  return found;
}

// A newline follows every line, so {"a","b"} gives "a\nb\n" and substring checks can span lines.
// Empty input gives "".
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  return text;
}

TEST(Install, PutsTheBinaryManPageAndCompletionsAndNothingElse) {
  // The whole map is compared, so an extra file or a wrong mode fails as well as a missing file.
  EXPECT_EQ(installed_tree().files(), expected_installed_files());

  const auto version = run_command({(installed_tree().usr() / "bin/zorv").string(), "--version"});
  EXPECT_EQ(version.out, "zorv " ZORV_VERSION "\n");
  EXPECT_EQ(version.status, 0);
}

TEST(ManPage, RendersWithoutWarningsWithinEightyColumns) {
  const auto rendered = render_man_page(80);
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "");
  for (const auto& line : lines_of(rendered.out)) {
    // Width is counted in code points, because a byte count would overcount multibyte UTF-8
    // characters in the -Tutf8 rendering.
    EXPECT_LE(utf8::length(line), 80u) << line;
  }
  std::vector<std::string> headings;
  for (const auto& [heading, lines] : sections(rendered.out))
    headings.push_back(heading);
  // sections() returns a sorted map. IsSupersetOf ignores order and allows extra sections.
  EXPECT_THAT(headings, ::testing::IsSupersetOf({"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "TASK FILES",
                                                 "PERMISSIONS", "ENVIRONMENT", "FILES", "EXIT STATUS"}));
  EXPECT_THAT(rendered.out, HasSubstr("zorv " ZORV_VERSION));

  // groff itself, with every warning enabled.
  const auto groff = run_command({"sh", "-c", "gzip -dc \"$0\" | groff -ww -z -man -Tutf8", man_page_path()});
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.err, "");

  // whatis and apropos read the NAME line through lexgrog.
  const auto whatis = run_command({"lexgrog", man_page_path()});
  // lexgrog must find this exact quoted NAME entry, or whatis and apropos would show something
  // else.
  EXPECT_THAT(whatis.out, HasSubstr("\"zorv - run AI tasks in the terminal or in CI/CD\""));
}

// Option names at the start of an entry heading ("-m, --model MODEL", "--bill Print ...").
struct ManOptions {
  std::set<std::string> names;
  std::map<std::string, std::string> values;
};

ManOptions man_options(const std::vector<std::string>& lines) {
  // A heading line holds only comma-separated option names and an optional upper-case value word.
  // For example "       -m, --model MODEL" gives -m and --model, each mapped to MODEL. Any further
  // text on the line makes the match fail.
  static const std::regex heading(R"(^ +((?:--?[A-Za-z][A-Za-z-]*)(?:, --?[A-Za-z][A-Za-z-]*)*)(?: ([A-Z][A-Z_]*))?$)");
  // This is the fallback for entries whose description follows on the same line, such as "--bill
  // Print ...": only that first option is recorded, with no value.
  static const std::regex first_word(R"(^ +(--?[A-Za-z][A-Za-z-]*)(?: |$))");
  ManOptions options;
  for (const auto& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, heading)) {
      std::stringstream names(match[1].str());
      std::string name;
      // std::ws drops the space after each comma, so "-m, --model" splits into "-m" and "--model".
      while (std::getline(names >> std::ws, name, ',')) {
        options.names.insert(name);
        if (match[2].matched) options.values[name] = match[2].str();
      }
    } else if (std::regex_search(line, match, first_word)) {
      options.names.insert(match[1].str());
    }
  }
  return options;
}

// "zorv profile create [--copy-from COPY_FROM] NAME" -> {"profile create", "NAME"}.
std::map<std::string, std::string> man_commands(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> commands;
  for (const auto& line : lines) {
    // Usage lines are indented exactly seven spaces. Lines indented deeper are description text.
    if (!line.starts_with("       zorv ") || line.starts_with("        ")) continue;
    // 12 is seven spaces plus "zorv ".
    std::stringstream words(line.substr(12));
    std::string word, path, arguments;
    bool in_option_group = false;
    while (words >> word) {
      // Lower-case words before the first argument form the path. For "profile create [--copy-from
      // COPY_FROM] NAME", "profile create" is the path, "[--copy-from" opens a group, "COPY_FROM]"
      // closes it, and the arguments are "NAME".
      if (arguments.empty() && !in_option_group && std::regex_match(word, std::regex("[a-z]+"))) {
        path += (path.empty() ? "" : " ") + word;
      } else if (word.starts_with("[-") || in_option_group) {
        // A group stays open until a word ends in "]", so "[--force]" opens and closes on the same
        // word.
        in_option_group = !word.ends_with("]");
      } else {
        arguments += (arguments.empty() ? "" : " ") + word;
      }
    }
    // If two lines have the same path, the later line's arguments win.
    if (!path.empty()) commands[path] = arguments;
  }
  return commands;
}

TEST(ManPage, DocumentsEveryCommandAndOptionOfTheHelp) {
  const auto rendered = render_man_page(200);
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  auto page = sections(rendered.out);

  // Every command of the parser, with the arguments its usage line shows, and every option
  // any of them accepts. The `help` commands have no usage line of their own.
  std::map<std::string, std::string> expected_commands;
  HelpOptions help = help_options({});
  const auto add_options = [&help](const std::vector<std::string>& command) {
    auto more = help_options(command);
    help.names.insert(more.names.begin(), more.names.end());
    // std::map::insert keeps the first value seen for a name.
    help.values.insert(more.values.begin(), more.values.end());
  };
  for (const auto& command : help_subcommands({})) {
    if (command == "help") {
      // The help commands get fixed argument text because they have no usage line.
      expected_commands[command] = "[COMMAND...]";
      continue;
    }
    add_options({command});
    const auto nested = help_subcommands({command});
    // A command that has subcommands gets no entry of its own; only its subcommand paths are
    // expected.
    if (nested.empty()) expected_commands[command] = help_usage_arguments({command});
    for (const auto& sub : nested) {
      if (sub == "help") {
        expected_commands[command + " " + sub] = "[COMMAND]";
        continue;
      }
      add_options({command, sub});
      expected_commands[command + " " + sub] = help_usage_arguments({command, sub});
    }
  }
  // This guards against near-empty help parsing matching an equally empty COMMANDS section.
  ASSERT_GE(expected_commands.size(), 6u);
  EXPECT_EQ(man_commands(page["COMMANDS"]), expected_commands);

  // Options may be documented under COMMANDS as well as OPTIONS. A missing section becomes an
  // empty one through operator[].
  std::vector<std::string> documented = page["COMMANDS"];
  documented.insert(documented.end(), page["OPTIONS"].begin(), page["OPTIONS"].end());
  const auto man = man_options(documented);
  // The sets must be equal, so an undocumented option fails, and so does a man-page option the
  // parser lacks.
  EXPECT_EQ(man.names, help.names);
  EXPECT_EQ(man.values, help.values);
}

TEST(ManPage, DocumentsFilesEnvironmentAndExitStatuses) {
  const auto rendered = render_man_page(200);
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  auto page = sections(rendered.out);

  const std::string environment = joined(page["ENVIRONMENT"]);
  for (const auto& provider : providers::catalog()) {
    for (const auto variable : provider.env_vars)
      EXPECT_THAT(environment, HasSubstr(std::string(variable)));
  }
  for (const char* variable : {"ZORV_PROFILE", "CI", "NO_COLOR", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY",
                               "SSL_CERT_FILE", "SSL_CERT_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    EXPECT_THAT(environment, HasSubstr(variable));
  }

  const std::string files = joined(page["FILES"]);
  for (const char* text : {"$XDG_CONFIG_HOME/zorv", "~/.config/zorv", "config.toml", "config.NAME.toml",
                           "$XDG_DATA_HOME/zorv/credentials", "~/.local/share/zorv", "0600"}) {
    EXPECT_THAT(files, HasSubstr(text));
  }

  std::vector<std::string> statuses;
  for (const auto& line : page["EXIT STATUS"]) {
    std::smatch match;
    // Only numbers at exactly seven spaces are read, so numbers in the deeper-indented
    // descriptions are ignored. ElementsAre also checks the order.
    if (std::regex_search(line, match, std::regex(R"(^       (\d+)(?: |$))"))) statuses.push_back(match[1]);
  }
  EXPECT_THAT(statuses, ElementsAre("0", "1", "2", "130", "143"));

  // The task-file example is a complete file: front matter, main task, a sub-task.
  const std::string task_files = joined(page["TASK FILES"]);
  // The example must be rendered with the seven-space indent that these substrings include.
  EXPECT_THAT(task_files, HasSubstr("       ---\n       model: gpt-4o\n       args:\n"));
  EXPECT_THAT(task_files, HasSubstr("       # Review code\n"));
  EXPECT_THAT(task_files, HasSubstr("       ## summary\n"));

  const std::string permissions = joined(page["PERMISSIONS"]);
  for (const char* text :
       {"allow", "ask_once", "deny", "tool_mode", "auto_approve", "[tool_permissions]", "blacklist", "whitelist"}) {
    EXPECT_THAT(permissions, HasSubstr(text));
  }
}

} // namespace
} // namespace zorv::test::packaging
