#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

// Declared task arguments and {{name}} placeholders.
namespace zorv::task {

// One declared argument: "name" is required, "name?" optional.
struct ArgDecl {
  std::string name;
  bool required = true;

  bool operator==(const ArgDecl&) const = default;
};

// The declarations in order of first declaration, and the values bound to declared names,
// positional indices ("1", "2", ...) and named keys.
struct BoundArguments {
  std::vector<ArgDecl> declarations;
  std::map<std::string, std::string> values;
};

// Asks the user for the value of the argument `name`; an empty function means nobody can be
// asked, so missing values are errors.
using ValuePrompt = std::function<Result<std::string>(std::string_view name)>;

// The distinct placeholder names of `text`, in order of first appearance.
std::vector<std::string> extract_placeholders(std::string_view text);

// Binds the command-line `words` to the arguments `declarations` declare (or, with none, to the
// placeholders of `text`), asking `prompt` for what is still missing.
Result<BoundArguments> bind_task_arguments(std::span<const std::string> declarations, std::string_view text,
                                           std::span<const std::string> words, const ValuePrompt& prompt);

// Replaces every placeholder of `text` by its value from `values`, verbatim; fails naming each
// placeholder occurrence that has no value.
Result<std::string> render_template(std::string_view text, const std::map<std::string, std::string>& values);

// Asks for an argument value on the terminal ("Enter value for '<name>'"), refusing an empty answer.
// Escape fails with `kValueEntryCancelled`.
Result<std::string> prompt_for_value_on_terminal(std::string_view name);

// The message of the error `prompt_for_value_on_terminal` returns when the user leaves with Escape.
inline constexpr std::string_view kValueEntryCancelled = "Cancelled.";

} // namespace zorv::task
