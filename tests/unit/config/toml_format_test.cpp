/*
 * Tests the TOML reader and emitter behind the config files. The serialize functions must produce
 * an exact fixed layout, and the parse functions must fill in defaults, reject wrong types and
 * report precise error positions. Whatever is written must read back equal. The helpers str and
 * array_of build string and string-array TomlValues for tool_permissions. The emitter writes the
 * core keys in a fixed order followed by `[tool_permissions]`, writes optional keys such as
 * max_retries and the sandbox keys only when set, and refuses text that is not valid UTF-8.
 */
#include "config/toml_format.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/default_template.h"

namespace zorv::config {
namespace {

TomlValue str(std::string s) { return TomlValue{std::move(s)}; }

TomlValue array_of(std::initializer_list<std::string> items) {
  TomlArray array;
  for (const auto& item : items) array.push_back(str(item));
  return TomlValue{std::move(array)};
}

TEST(TomlEmitter, WritesTheFixedLayout) {
  CombinedConfigFile file;
  file.default_profile = "work";
  file.active_profile = std::nullopt;
  file.profile.provider = "anthropic";
  file.profile.providers = {"openai", "anthropic"};
  file.profile.default_model = "claude \"x\"";
  file.profile.tool_mode = "ask_once";
  file.profile.auto_approve = true;
  file.profile.tool_permissions = {
      {"shell", TomlValue{TomlTable{{"blacklist", array_of({"sudo", "rm\\s+-rf"})},
                                    {"mode", str("ask")},
                                    {"whitelist", array_of({"^cargo "})}}}},
      {"file_read", str("allow")},
      {"my tool", str("deny")},
      {"web_fetch", TomlValue{TomlTable{}}},
  };
  // Only default_profile is written because active_profile is unset. Every profile key appears
  // even when empty, and quotes are escaped with backslashes. Arrays of two or more items go one
  // per line with a trailing comma, while a single item stays inline. Plain permissions come first
  // in key order, with the spaced key quoted, and each table-valued permission gets its own
  // section, even an empty one.
  const auto text = serialize_combined_file(file);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "default_profile = \"work\"\n"
            "provider = \"anthropic\"\n"
            "providers = [\n"
            "    \"openai\",\n"
            "    \"anthropic\",\n"
            "]\n"
            "default_model = \"claude \\\"x\\\"\"\n"
            "provider_base_url = \"\"\n"
            "tool_mode = \"ask_once\"\n"
            "no_tools = false\n"
            "auto_approve = true\n"
            "\n"
            "[tool_permissions]\n"
            "file_read = \"allow\"\n"
            "\"my tool\" = \"deny\"\n"
            "\n"
            "[tool_permissions.shell]\n"
            "blacklist = [\n"
            "    \"sudo\",\n"
            "    \"rm\\\\s+-rf\",\n"
            "]\n"
            "mode = \"ask\"\n"
            "whitelist = [\"^cargo \"]\n"
            "\n"
            "[tool_permissions.web_fetch]\n");
}

TEST(TomlEmitter, EmptyProfileKeepsEmptyStringsAndTheSection) {
  ProfileConfigFile profile;
  // default_provider is written after providers only because it is set here, while the other keys
  // appear even as empty strings.
  profile.default_provider = "openai";
  profile.providers = {"openai"};
  const auto text = serialize_profile_file(profile);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "provider = \"\"\n"
            "providers = [\"openai\"]\n"
            "default_provider = \"openai\"\n"
            "default_model = \"\"\n"
            "provider_base_url = \"\"\n"
            "tool_mode = \"\"\n"
            "no_tools = false\n"
            "auto_approve = false\n"
            "\n"
            "[tool_permissions]\n");
}

// A count the user never set is not written, so files that never had it stay as they were.
TEST(TomlEmitter, MaxRetriesIsWrittenOnlyWhenSet) {
  // 0 and 100 are the ends of the accepted range (the reader refuses -1 and 101 below); 0 is still
  // written because the key is written whenever it is set, whatever its value.
  for (const std::int64_t retries : {0, 3, 100}) {
    ProfileConfigFile profile;
    profile.max_retries = retries;
    const auto text = serialize_profile_file(profile);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(fmt::format("auto_approve = false\nmax_retries = {}\n\n[tool_permissions]\n", retries)),
              std::string::npos)
        << *text;
    const auto reread = parse_profile_file(*text);
    ASSERT_TRUE(reread) << reread.error().message;
    EXPECT_EQ(reread->max_retries, retries);
  }
}

TEST(TomlEmitter, WhatItWritesReadsBackUnchanged) {
  // Values of every kind the user may put under tool_permissions, read from real TOML.
  const auto original = parse_combined_file(R"toml(
default_profile = "default"
active_profile = "x.y"
provider = "ollama"
providers = ["ollama"]
default_model = "llama3 \t tab, ünïcödé, \u0001 and a \\ backslash"
provider_base_url = "http://localhost:11434/v1"
no_tools = true
[tool_permissions]
shell = { blacklist = ["sudo"], whitelist = [], mode = "deny" }
"odd.name" = "ask"
numbers = [1, -2, 3.5, 1.0, 1e300, inf, nan]
when = 1979-05-27T07:32:00Z
day = 1979-05-27
mixed = [[1, 2], { a = "b" }, []]
[tool_permissions.git_operations]
mode = "ask"
[tool_permissions.git_operations.nested]
deep = true
[[tool_permissions.list]]
x = 1
[[tool_permissions.list]]
x = 2
)toml");
  ASSERT_TRUE(original) << original.error().message;
  const auto text = serialize_combined_file(*original);
  ASSERT_TRUE(text) << text.error().message;
  const auto reread = parse_combined_file(*text);
  ASSERT_TRUE(reread) << reread.error().message << "\n" << *text;
  // nan never equals itself; compare the written form of that entry instead.
  EXPECT_EQ(serialize_combined_file(*reread).value(), *text);
  auto without_numbers = [](CombinedConfigFile f) {
    f.profile.tool_permissions.erase("numbers");
    return f;
  };
  // Apart from the numbers entry, the reread file must equal the original after a full write and
  // read.
  EXPECT_EQ(without_numbers(*reread), without_numbers(*original));
  // Floats keep a decimal point (1.0), large exponents are written as 1e+300, and inf and nan keep
  // their TOML names.
  EXPECT_NE(text->find("numbers = [\n    1,\n    -2,\n    3.5,\n    1.0,\n    1e+300,\n    inf,\n    nan,\n]\n"),
            std::string::npos)
      << *text;
}

TEST(TomlEmitter, WritesTheSandboxKeysOnlyWhenSet) {
  // Unset sandbox keys stay unset after reading and are not written at all.
  const auto absent = parse_profile_file("provider = \"openai\"\n");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->sandbox);
  EXPECT_FALSE(absent->sandbox_network);
  EXPECT_EQ(serialize_profile_file(*absent)->find("sandbox"), std::string::npos);

  // An explicit false is kept as written, not dropped as a default.
  const auto set = parse_profile_file("sandbox = \"workspace-write\"\nsandbox_network = false\n");
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->sandbox, "workspace-write");
  EXPECT_EQ(set->sandbox_network, false);
  // Setting sandbox keys alone counts as having settings, even though every other key keeps its
  // default.
  EXPECT_TRUE(has_settings(*set));
  const auto text = serialize_profile_file(*set);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("auto_approve = false\nsandbox = \"workspace-write\"\nsandbox_network = false\n"),
            std::string::npos)
      << *text;
  // The written text must parse back to an equal profile, the explicit false included.
  EXPECT_EQ(parse_profile_file(*text).value(), *set);
}

TEST(TomlEmitter, RefusesTextThatIsNotUtf8) {
  ProfileConfigFile profile;
  profile.default_model = "bad \xff byte";
  // A string value with a stray 0xff byte makes serialization fail rather than write invalid text.
  EXPECT_FALSE(serialize_profile_file(profile));
  ProfileConfigFile in_permissions;
  in_permissions.tool_permissions = {{"shell", str("\xc3")}};
  // A lone lead byte inside a tool_permissions value is also refused, so the check reaches into
  // nested permission values.
  EXPECT_FALSE(serialize_profile_file(in_permissions));
}

TEST(TomlReader, MissingKeysTakeTheirDefaultsAndUnknownKeysAreIgnored) {
  // An empty file gives `default` as the default profile, no active profile and no settings.
  const auto empty = parse_combined_file("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->default_profile, "default");
  EXPECT_FALSE(empty->active_profile);
  EXPECT_FALSE(has_settings(empty->profile));

  // The older single-file layout is read as config.toml without global keys.
  const auto legacy = parse_combined_file(
      "provider = \"openai\"\nproviders = [\"openai\"]\ndefault_model = \"gpt-4.1\"\nno_tools = true\n"
      "auto_approve = false\nunknown = 3\n[other]\nx = 1\n");
  // Unknown top-level keys and tables are dropped without error, so tool_permissions stays empty.
  ASSERT_TRUE(legacy) << legacy.error().message;
  EXPECT_EQ(legacy->default_profile, "default");
  EXPECT_EQ(legacy->profile.provider, "openai");
  EXPECT_EQ(legacy->profile.default_model, "gpt-4.1");
  EXPECT_TRUE(legacy->profile.no_tools);
  EXPECT_TRUE(legacy->profile.tool_permissions.empty());
}

TEST(TomlReader, WrongTypesFailTheWholeFile) {
  // Every case must fail the whole parse: a wrong type for each key, a syntax error, a duplicate
  // key, and a max_retries that is not an integer from 0 to 100. Each failure must carry a
  // message.
  for (const char* text : {
           "no_tools = 1",
           "auto_approve = \"true\"",
           "sandbox = true",
           "sandbox_network = \"yes\"",
           "providers = [\"openai\", 1]",
           "providers = \"openai\"",
           "provider = 3",
           "default_provider = false",
           "tool_mode = [\"ask\"]",
           "tool_permissions = \"allow\"",
           "default_profile = 1",
           "active_profile = {}",
           "provider = \"unterminated",
           "provider = \"a\"\nprovider = \"b\"",
           "max_retries = \"3\"",
           "max_retries = 2.5",
           "max_retries = -1",
           "max_retries = 101",
       }) {
    const auto parsed = parse_combined_file(text);
    EXPECT_FALSE(parsed) << text;
    if (!parsed) {
      EXPECT_FALSE(parsed.error().message.empty());
    }
  }
  // parse_profile_file applies the same type check to a single profile file.
  EXPECT_FALSE(parse_profile_file("no_tools = 0"));
}

// toml++ 3.3 asks of such characters whether they are white space wherever a mistake puts them;
// under the sanitizers these cases show that the answer is defined.
TEST(TomlReader, ReadsOrRefusesCharactersOtherThanAsciiAnywhere) {
  // Each case pairs its text with the default_model it must yield; an empty expected model means
  // the text sets none.
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"default_model = \"caf\u00e9 \u4e2d\u6587\" # r\u00e9sum\u00e9", "caf\u00e9 \u4e2d\u6587"},
      {"default_model = 'l\u00e0 \\ \u03ff'", "l\u00e0 \\ \u03ff"},
      {"default_model = \"a \\\" \u00e9\"", "a \" \u00e9"},
      {"default_model = \"\"\"\n\u00e9 \"\" \u00e9\"\"\"\"", "\u00e9 \"\" \u00e9\""},
      {"default_model = '''\n'\u00e9'''", "'\u00e9"},
      {"\xEF\xBB\xBF" "default_model = \"\u00e9\"", "\u00e9"},
      {"default_model = \"\"\"a \\\n  \u4e2d\"\"\"", "a \u4e2d"},
      // A backslash at the end of a line trims the white space up to the next character.
      {"default_model = \"\"\"x \\  \n\n   \u00e9\"\"\"", "x \u00e9"},
      {"[tool_permissions] # \u00e9\n\"\u00e9\" = \"ask\"", ""},
      {"providers = [ # \u00e9\n  \"\u00e9\",\n  '\u00e8', # \u00e9\n]\ndefault_model = \"m\u00e9\"", "m\u00e9"},
      {"tool_permissions = { \"\u00e9\" = \"ask\", a.\"\u00e8\" = '\u00e9' }\ndefault_model = \"\u00e9\"", "\u00e9"},
  };
  for (const auto& [text, model] : valid) {
    const auto parsed = parse_profile_file(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->default_model, model) << text;
  }
  // Columns count characters, not bytes: in `a = "é" é` the second é is reported at column 9,
  // where counting bytes would give 10, and the offending character is shown whole.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"p\u03ff", "line 1, column 2: Error while parsing key-value pair: expected '=', saw '\u03ff'"},
      {"default_model = \"x\"\nmod\u00e8le = \"x\"",
       "line 2, column 4: Error while parsing key-value pair: expected '=', saw '\u00e8'"},
      {"a = \"\u00e9\" \u00e9",
       "line 1, column 9: Error while parsing key-value pair: expected a comment or whitespace, saw '\u00e9'"},
      {"a = '''x''' \u3001",
       "line 1, column 13: Error while parsing key-value pair: expected a comment or whitespace, saw '\u3001'"},
      // A bare value is scanned whole, quotes included.
      {"a = 0pi''\"x\"'\"A\u013e'", "line 1, column 6: Error while parsing decimal integer: expected digit, saw 'p'"},
      {"a = [1, 2'\u00e9']", "line 1, column 10: Error while parsing decimal integer: expected digit, saw '''"},
      {"a = \"\"\"x\\\u00e9\"\"\"", "line 1, column 10: Error while parsing string: unknown escape sequence '\\\u00e9'"},
      {"a = \"x\\\u00e9\"", "line 1, column 8: Error while parsing string: unknown escape sequence '\\\u00e9'"},
      {"peb  =0pi\"\x02'[\"Zd\u06bb\xEF\xBB\xBB!\x7f",
       "line 1, column 7: Error while parsing value: could not determine value type"},
  };
  for (const auto& [text, where] : refused) {
    const auto parsed = parse_profile_file(text);
    ASSERT_FALSE(parsed) << text;
    // Every refusal message starts with "TOML parse error at " before its position.
    EXPECT_EQ(parsed.error().message, "TOML parse error at " + where) << text;
  }
}

TEST(DefaultTemplate, IsParsedFromTheBuiltInText) {
  // The template is parsed from built-in text, so these values and the 13 permissions reflect that
  // text.
  const ProfileConfigFile profile = default_profile_template();
  EXPECT_EQ(profile.provider, "");
  EXPECT_TRUE(profile.providers.empty());
  EXPECT_EQ(profile.default_provider, "openai");
  EXPECT_EQ(profile.default_model, "gpt-4o");
  EXPECT_EQ(profile.tool_mode, "ask");
  EXPECT_FALSE(profile.no_tools);
  EXPECT_FALSE(profile.auto_approve);
  ASSERT_EQ(profile.tool_permissions.size(), 13u);
  EXPECT_EQ(profile.tool_permissions.at("shell"), str("ask"));
  EXPECT_EQ(profile.tool_permissions.at("file_read"), str("allow"));
  EXPECT_EQ(profile.tool_permissions.at("git_operations"), str("ask"));
  // The raw text must begin with its header comment line.
  EXPECT_TRUE(default_profile_template_text().starts_with("# Zorv default profile configuration\n"));
}

}  // namespace
}  // namespace zorv::config
