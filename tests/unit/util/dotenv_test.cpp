#include "util/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_home.h"

namespace zorv::dotenv {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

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

  EXPECT_EQ(find_file(dir.path() / "a/b"), dir.path() / "a/.env");
  EXPECT_EQ(find_file(dir.path()), dir.path() / ".env");

  ::unsetenv("ZORV_TEST_OUTER");
  ::setenv("ZORV_TEST_KEEP", "from-env", 1);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  load_into_environment();
  std::filesystem::current_path(previous);
  EXPECT_STREQ(std::getenv("ZORV_TEST_OUTER"), "outer");
  EXPECT_STREQ(std::getenv("ZORV_TEST_KEEP"), "from-env");
}

}  // namespace
}  // namespace zorv::dotenv
