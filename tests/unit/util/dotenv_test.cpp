/*
 * Tests the dotenv parser, the search for the nearest .env file, and the loading of its pairs into
 * the process environment. Names that the env_rules filter blocks are left out. The load tests
 * change the working directory, because load_into_environment starts its search there, and set it
 * back before checking.
 */
#include "util/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "util/env_rules.h"

namespace zorv::dotenv {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Comments and blank lines are skipped, and an unquoted value loses surrounding spaces and any
// comment that follows whitespace. Export and spaces around the key are dropped. Single quotes
// keep text literally, while double quotes handle escapes and may span lines. ${NAME} or $NAME
// expands from earlier pairs or the environment, and an unset name gives empty. A '#' inside a
// word or a '$' with no name stays.
TEST(DotenvParse, ValueForms) {
  ::setenv("ZORV_TEST_FROM_ENV", "env-value", 1);
  ::unsetenv("ZORV_TEST_UNSET");
  const auto pairs = parse(
      "# comment line\n"
      "\n"
      "PLAIN=hello world  # trailing comment\n"
      "export EXPORTED=yes\n"
      "  SPACED = value \n"
      "SINGLE='no ${PLAIN} expansion # kept'\n"
      "DOUBLE=\"line1\\nline2 \\\"q\\\" ${PLAIN}\"\n"
      "MULTI=\"a\nb\"\n"
      "REF=${ZORV_TEST_FROM_ENV}/$PLAIN/${ZORV_TEST_UNSET}\n"
      "HASH=a#b\n"
      "EMPTY=\n"
      "DOLLAR=cost $ 5\n");
  const Pairs expected = {
      {"PLAIN", "hello world"},
      {"EXPORTED", "yes"},
      {"SPACED", "value"},
      {"SINGLE", "no ${PLAIN} expansion # kept"},
      {"DOUBLE", "line1\nline2 \"q\" hello world"},
      {"MULTI", "a\nb"},
      {"REF", "env-value/hello world/"},
      {"HASH", "a#b"},
      {"EMPTY", ""},
      {"DOLLAR", "cost $ 5"},
  };
  EXPECT_EQ(pairs, expected);
}

// Parsing stops at the first line it cannot read and returns only the pairs before it; that line's
// own pair is dropped too, as with text after a closing quote.
TEST(DotenvParse, MalformedLineStopsParsingKeepingEarlierPairs) {
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"A=1\nnot an assignment\nB=2\n", {{"A", "1"}}},
      {"A=1\nB='unterminated\nC=3\n", {{"A", "1"}}},
      {"A=1\n1BAD=2\n", {{"A", "1"}}},
      {"A=\"x\" junk\nB=2\n", {}},
      {"A=${UNCLOSED\n", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse(text), expected) << text;
}

TEST(DotenvLoad, NearestFileWinsAndEnvironmentIsKept) {
  test::TempDir dir;
  dir.write(".env", "ZORV_TEST_OUTER=outer\nZORV_TEST_KEEP=from-file\n");
  dir.write("a/.env", "ZORV_TEST_INNER=inner\n");
  std::filesystem::create_directories(dir.path() / "a/b");
  // A directory named .env is not a file and is skipped.
  std::filesystem::create_directories(dir.path() / "a/b/.env");

  // The search walks up from the start directory; the .env directory in a/b is passed over, so
  // a/.env is found.
  EXPECT_EQ(find_file(dir.path() / "a/b"), dir.path() / "a/.env");
  EXPECT_EQ(find_file(dir.path()), dir.path() / ".env");

  ::unsetenv("ZORV_TEST_OUTER");
  ::setenv("ZORV_TEST_KEEP", "from-env", 1);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // A variable already set keeps its value: ZORV_TEST_KEEP stays from-env, while the unset
  // ZORV_TEST_OUTER is filled from the file.
  load_into_environment();
  std::filesystem::current_path(previous);
  EXPECT_STREQ(std::getenv("ZORV_TEST_OUTER"), "outer");
  EXPECT_STREQ(std::getenv("ZORV_TEST_KEEP"), "from-env");
}

// Names such as ENV block only themselves, so ENVIRONMENT may be set. Names like XDG_ block only
// with the underscore, so XDGX is allowed.
TEST(DotenvRules, TrustRootsAreBlockedAndEverythingElseMayBeSet) {
  const struct {
    const char* name;
    bool may_set;
  } cases[] = {
      {"HOME", false}, {"PATH", false}, {"SHELL", false}, {"ENV", false}, {"BASH_ENV", false},
      {"XDG_CONFIG_HOME", false}, {"XDG_", false}, {"LD_PRELOAD", false}, {"GIT_DIR", false},
      {"SSL_CERT_FILE", false}, {"SSLKEYLOGFILE", false}, {"OPENSSL_CONF", false}, {"GIO_MODULE_DIR", false},
      {"GLIBC_TUNABLES", false}, {"DBUS_SESSION_BUS_ADDRESS", false},
      // Prefixes end at their underscore, and names are compared with case.
      {"GITHUB_TOKEN", true}, {"GIT", true}, {"LDFLAGS", true}, {"XDGX", true}, {"home", true}, {"path", true},
      {"ENVIRONMENT", true}, {"HOMEBREW_PREFIX", true},
      // Keys and settings.
      {"OPENAI_API_KEY", true}, {"ZORV_PROFILE", true}, {"HTTPS_PROXY", true}, {"no_proxy", true}, {"CI", true},
      {"NO_COLOR", true},
  };
  for (const auto& c : cases) EXPECT_EQ(env_rules::dotenv_may_set(c.name), c.may_set) << c.name;
}

TEST(DotenvLoad, BlockedNamesAreSkippedAndNamedWhileTheRestLoads) {
  test::TempDir dir;
  dir.write(".env", "ZORV_TEST_BEFORE=1\nLD_PRELOAD=/tmp/evil.so\nZORV_TEST_AFTER=2\nGIT_DIR=/tmp/x\n"
                    "LD_PRELOAD=/tmp/again.so\n");
  test::ScopedEnv env;
  env.unset("ZORV_TEST_BEFORE").unset("ZORV_TEST_AFTER").unset("LD_PRELOAD").unset("GIT_DIR");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const LoadReport report = load_into_environment();
  std::filesystem::current_path(previous);

  EXPECT_EQ(report.file, dir.path() / ".env");
  // Each blocked name is reported once in the order first seen, though LD_PRELOAD appears twice,
  // and the pairs around them still load.
  EXPECT_EQ(report.ignored, (std::vector<std::string>{"LD_PRELOAD", "GIT_DIR"}));
  EXPECT_STREQ(std::getenv("ZORV_TEST_BEFORE"), "1");
  EXPECT_STREQ(std::getenv("ZORV_TEST_AFTER"), "2");
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
  EXPECT_EQ(std::getenv("GIT_DIR"), nullptr);
}

}  // namespace
}  // namespace zorv::dotenv
