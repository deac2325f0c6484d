// The binding of command-line words to declared arguments and placeholders, and the rendering of
// a template. The input's NUL-separated fields are: the declarations (one per line), the
// template text, then the words.

#include "fuzz_input.h"
#include "task/template.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string_view input = fuzz::as_text(data, size);
  if (!utf8::is_valid(input)) return 0;
  auto fields = fuzz::split_fields(input, '\0');
  const auto declarations = fuzz::split_fields(fields.front(), '\n');
  const std::string text = fields.size() > 1 ? fields[1] : std::string();
  const std::vector<std::string> words(fields.begin() + std::min<std::ptrdiff_t>(2, std::ssize(fields)), fields.end());

  const auto placeholders = task::extract_placeholders(text);
  for (const auto& name : placeholders)
    fuzz::require(!name.empty(), "a placeholder has a name");

  (void)task::bind_task_arguments(declarations, text, words, {});
  const auto answer = [](std::string_view name) -> Result<std::string> { return std::string(name) + "-value"; };
  const auto bound = task::bind_task_arguments(declarations, text, words, answer);
  if (!bound) return 0;
  for (const auto& name : placeholders) {
    fuzz::require(bound->values.contains(name), "every placeholder is bound when the user answers");
  }
  const auto rendered = task::render_template(text, bound->values);
  fuzz::require(rendered.has_value(), "a template renders once every placeholder is bound");
  (void)task::render_template(text, {});
  return 0;
}
