/*
 * Checks that the ask tool rejects malformed arguments with a fixed message before anything
 * reaches the terminal, and what permission_target reports for a question.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/builtin.h"

namespace zorv::tools {
namespace {

using nlohmann::json;

// Calls that are refused before anything is shown; the prompt itself is driven on a terminal
// in the end-to-end tests.
TEST(AskTool, RefusesBadArgumentsBeforeAsking) {
  const auto tool = make_ask_tool();
  // Each pair holds arguments and the expected error. A question that is not a string, or
  // arguments that are not an object, count as missing. Option entries that are not strings are
  // not counted, so a single string among other values still falls short of two.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "Missing 'question' argument"},
      {json{{"question", 5}, {"options", {"a", "b"}}}, "Missing 'question' argument"},
      {json::array({"q"}), "Missing 'question' argument"},
      {json{{"question", "Pick"}}, "Missing 'options' argument"},
      {json{{"question", "Pick"}, {"options", "a, b"}}, "Missing 'options' argument"},
      {json{{"question", "Pick"}, {"options", nullptr}}, "Missing 'options' argument"},
      {json{{"question", "Pick"}, {"options", json::array()}}, "At least 2 options are required"},
      {json{{"question", "Pick"}, {"options", {"a", 2}}}, "At least 2 options are required"},
      {json{{"question", "Pick"}, {"options", {"a", nullptr, json::array({"b"})}}}, "At least 2 options are required"},
  };
  for (const auto& [arguments, message] : cases) {
    auto result = tool->execute(arguments);
    ASSERT_FALSE(result) << arguments.dump();
    EXPECT_EQ(result.error().message, message) << arguments.dump();
  }
  EXPECT_EQ(tool->permission_target(json{{"question", "Which?"}}), "Which?");
  EXPECT_EQ(tool->permission_target(json{{"question", 1}}), "");
}

} // namespace
} // namespace zorv::tools
