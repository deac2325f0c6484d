/*
 * Binds command-line words to a task's arguments and fills {{name}} placeholders.
 * bind_task_arguments parses the declarations, splits the words into positional and --named
 * values, and rejects named keys that neither a declaration nor a placeholder knows. It then binds
 * the values, asks the prompt for blank required arguments, and finally asks for placeholders
 * still without any value. When there are no declarations, each placeholder becomes a required
 * argument. render_template later substitutes the bound values, and it shares one regex scan with
 * extract_placeholders.
 */
#include "task/template.h"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "terminal/prompt.h"
#include "util/text.h"

namespace zorv::task {

namespace {

const RE2& placeholder_pattern() {
  // A placeholder is an identifier or a run of digits between double braces, with optional blanks
  // inside. Group 1 captures the bare name, so "{{ 2 }}" yields "2". The pattern is compiled once,
  // on first use.
  static const RE2 pattern(R"re(\{\{\s*([a-zA-Z_][a-zA-Z0-9_]*|\d+)\s*\}\})re", RE2::Quiet);
  return pattern;
}

const RE2& declaration_name_pattern() {
  // Both alternatives are anchored at both ends. The name is checked after trimming and after
  // removing any '?'.
  static const RE2 pattern(R"re(^[a-zA-Z_][a-zA-Z0-9_]*$|^\d+$)re", RE2::Quiet);
  return pattern;
}

// Calls `on_match(whole, name)` for every placeholder of `text`, left to right.
template <class OnMatch> void for_each_placeholder(std::string_view text, OnMatch on_match) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  // UNANCHORED searches forward from pos, and the loop ends at the first failed search.
  while (placeholder_pattern().Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    const std::string_view whole(groups[0].data(), groups[0].size());
    on_match(whole, std::string_view(groups[1].data(), groups[1].size()));
    // The groups point into text, so the offset comes from pointer arithmetic. A match always
    // spans at least four braces, so pos strictly advances and the matches never overlap.
    pos = static_cast<std::size_t>(whole.data() - text.data()) + whole.size();
  }
}

Result<std::vector<ArgDecl>> parse_declarations(std::span<const std::string> declarations) {
  std::vector<ArgDecl> parsed;
  for (const auto& written : declarations) {
    std::string_view name = text::trim(written);
    if (name.empty()) return fail("Invalid empty argument declaration in task frontmatter.");
    bool required = true;
    // A trailing '?' makes the argument optional, and blanks before it are trimmed: "topic ?"
    // declares an optional topic, while a bare "?" fails.
    if (name.ends_with('?')) {
      required = false;
      name = text::trim(name.substr(0, name.size() - 1));
      if (name.empty()) {
        return fail(fmt::format("Invalid argument declaration '{}'. Use <name> for required or <name>? for optional.",
                                written));
      }
    }
    if (!RE2::FullMatch(re2::StringPiece(name.data(), name.size()), declaration_name_pattern())) {
      return fail(fmt::format(
          "Invalid argument declaration '{}'. Names must match [a-zA-Z_][a-zA-Z0-9_]* or numeric index.", written));
    }
    // A repeated name keeps its first position and becomes required if any repetition is: "a?"
    // followed by "a" gives one required a.
    auto existing = std::ranges::find(parsed, name, &ArgDecl::name);
    if (existing == parsed.end())
      parsed.push_back({std::string(name), required});
    else
      existing->required = existing->required || required;
  }
  return parsed;
}

struct SplitWords {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> named; // key (with '_' for '-'), value
};

Result<SplitWords> split_words(std::span<const std::string> words) {
  SplitWords split;
  std::set<std::string> keys;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A bare "--" ends flag parsing, so every later word is positional, even one starting with
    // "--".
    if (word == "--") {
      split.positional.insert(split.positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (!word.starts_with("--")) {
      split.positional.push_back(word);
      continue;
    }
    const std::string_view part = std::string_view(word).substr(2);
    const std::size_t equals = part.find('=');
    // typed_key is the raw text before '=' (all of part when there is none) and is kept for
    // messages. The stored key is trimmed with '-' made '_', so "--max-len=3" binds max_len to
    // "3".
    const std::string_view typed_key = part.substr(0, equals);
    std::string key(text::trim(typed_key));
    std::ranges::replace(key, '-', '_');
    if (key.empty()) return fail(fmt::format("Invalid named argument '{}'.", word));
    std::string value;
    if (equals != std::string_view::npos) {
      value = std::string(part.substr(equals + 1));
    } else {
      // Without '=', the next word is the value unless it starts with "--": "--topic --x" fails,
      // while "--topic=" gives an empty value.
      if (i + 1 >= words.size() || words[i + 1].starts_with("--")) {
        return fail(fmt::format("Missing value for argument '--{}'.", typed_key));
      }
      value = words[++i];
    }
    // Duplicates are checked after normalising, so --max-len and --max_len collide.
    if (!keys.insert(key).second) return fail(fmt::format("Duplicate named argument '--{}'.", typed_key));
    split.named.emplace_back(std::move(key), std::move(value));
  }
  return split;
}

// The names are taken by value, so sorting does not reorder the caller's list.
std::string dashed_list(std::vector<std::string> names) {
  std::ranges::sort(names);
  for (auto& name : names)
    name = "--" + name;
  return text::join(names, ", ");
}

// A named value may serve a declared argument or any placeholder of the text: the advice for a
// missing placeholder value is to pass it with --name.
Status check_unknown_keys(const SplitWords& split, const std::vector<ArgDecl>& declarations,
                          const std::vector<std::string>& placeholders) {
  // A set, so the advice lists each available name once, sorted.
  std::set<std::string> available(placeholders.begin(), placeholders.end());
  for (const auto& decl : declarations)
    available.insert(decl.name);
  std::vector<std::string> unknown;
  for (const auto& [key, value] : split.named) {
    if (!available.contains(key)) unknown.push_back(key);
  }
  if (unknown.empty()) return {};
  return fail(fmt::format("Unknown argument(s): {}. Available task arguments: {}", dashed_list(unknown),
                          available.empty() ? std::string("(none)")
                                            : dashed_list({available.begin(), available.end()})));
}

// Later writes win. Positional words fill indices "1", "2", ... and, in order, the declared names;
// named values then override them. Afterwards each declared value is copied back to its index.
// With declarations a and b and the words x --a=y, the result is {1: y, a: y}, and b stays
// unbound.
std::map<std::string, std::string> bind_values(const SplitWords& split, const std::vector<ArgDecl>& declarations) {
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < split.positional.size(); ++i) {
    values[std::to_string(i + 1)] = split.positional[i];
    if (i < declarations.size()) values[declarations[i].name] = split.positional[i];
  }
  for (const auto& [key, value] : split.named)
    values[key] = value;
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    auto found = values.find(declarations[i].name);
    if (found != values.end()) values[std::to_string(i + 1)] = found->second;
  }
  for (const auto& decl : declarations) {
    // try_emplace never overwrites. An unbound optional argument gets an empty value, so it counts
    // as served and renders as nothing.
    if (!decl.required) values.try_emplace(decl.name);
  }
  return values;
}

// Asks for each of `names` in turn, or fails with `not_interactive` when nobody can be asked.
Status ask_for(const std::vector<std::string>& names, const ValuePrompt& prompt,
               std::map<std::string, std::string>& values, const std::string& not_interactive) {
  // When nothing is missing, the call succeeds even without a prompt. An empty prompt fails before
  // asking anything.
  if (names.empty()) return {};
  if (!prompt) return fail(not_interactive);
  for (const auto& name : names) {
    auto answer = prompt(name);
    // The first failed answer, such as a cancelled entry, stops the asking and is returned as the
    // error.
    if (!answer) return std::unexpected(std::move(answer.error()));
    values[name] = std::move(*answer);
  }
  return {};
}

Status fill_missing_required(const std::vector<ArgDecl>& declarations, const ValuePrompt& prompt,
                             std::map<std::string, std::string>& values) {
  std::vector<std::string> missing;
  for (const auto& decl : declarations) {
    const auto found = values.find(decl.name);
    // A required argument bound to a blank value also counts as missing and is asked again.
    if (decl.required && (found == values.end() || text::is_blank(found->second))) missing.push_back(decl.name);
  }
  if (missing.empty()) return {};
  // Asking follows declaration order; only the message uses the sorted copy.
  auto sorted = missing;
  std::ranges::sort(sorted);
  std::vector<std::string> examples;
  for (const auto& name : sorted)
    examples.push_back(fmt::format("--{} <value>", name));
  return ask_for(missing, prompt, values,
                 fmt::format("Missing arguments. Required: {}. Provide values positionally or via named flags "
                             "(e.g., {}).",
                             text::join(sorted, ", "), text::join(examples, " ")));
}

Status fill_unserved_placeholders(const std::vector<std::string>& placeholders, const ValuePrompt& prompt,
                                  std::map<std::string, std::string>& values) {
  std::vector<std::string> unserved;
  for (const auto& name : placeholders) {
    // Only absence counts here, so a placeholder bound to an empty value, such as an unbound
    // optional argument, is not asked for.
    if (!values.contains(name)) unserved.push_back(name);
  }
  auto sorted = unserved;
  std::ranges::sort(sorted);
  return ask_for(unserved, prompt, values,
                 fmt::format("Missing arguments. Expected values for: {}. Provide them positionally or with --name "
                             "<value>.",
                             text::join(sorted, ", ")));
}

} // namespace

std::vector<std::string> extract_placeholders(std::string_view text) {
  std::vector<std::string> names;
  // Linear search keeps the first appearance of each name and drops later repeats.
  for_each_placeholder(text, [&](std::string_view, std::string_view name) {
    if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
  });
  return names;
}

Result<BoundArguments> bind_task_arguments(std::span<const std::string> declarations, std::string_view text,
                                           std::span<const std::string> words, const ValuePrompt& prompt) {
  const auto placeholders = extract_placeholders(text);
  auto parsed = parse_declarations(declarations);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Each placeholder becomes required, in order of first appearance, so positional words bind to
  // placeholders in that order.
  if (parsed->empty()) {
    for (const auto& name : placeholders)
      parsed->push_back({name, true});
  }
  auto split = split_words(words);
  if (!split) return std::unexpected(std::move(split.error()));
  // Unknown keys are rejected before any binding or prompting, so a mistyped flag fails without
  // asking the user anything.
  if (auto known = check_unknown_keys(*split, *parsed, placeholders); !known) return std::unexpected(std::move(known.error()));

  BoundArguments bound;
  bound.values = bind_values(*split, *parsed);
  bound.declarations = std::move(*parsed);
  // Required arguments are asked first. A placeholder they serve then already has a value and is
  // not asked for a second time.
  if (auto filled = fill_missing_required(bound.declarations, prompt, bound.values); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  if (auto filled = fill_unserved_placeholders(placeholders, prompt, bound.values); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  return bound;
}

Result<std::string> render_template(std::string_view text, const std::map<std::string, std::string>& values) {
  std::string rendered;
  std::vector<std::string> missing;
  std::size_t copied = 0;
  for_each_placeholder(text, [&](std::string_view whole, std::string_view name) {
    // The offset is recovered from the match's pointer into text.
    const std::size_t at = static_cast<std::size_t>(whole.data() - text.data());
    // Copies the literal text between the previous placeholder and this one.
    rendered.append(text.substr(copied, at - copied));
    copied = at + whole.size();
    const auto found = values.find(std::string(name));
    // The value is inserted as it is and never scanned again, so braces inside a value stay
    // literal.
    if (found != values.end())
      rendered += found->second;
    else
      missing.emplace_back(name);
  });
  // Each occurrence without a value is named, repeats included, and no partly rendered text is
  // returned.
  if (!missing.empty()) return fail(fmt::format("Missing template variable(s): {}", text::join(missing, ", ")));
  // The text after the last placeholder.
  rendered.append(text.substr(copied));
  return rendered;
}

Result<std::string> prompt_for_value_on_terminal(std::string_view name) {
  auto value = terminal::input_required_text(fmt::format("Enter value for '{}'", name));
  if (!value) return std::unexpected(std::move(value.error()));
  // An empty inner value means the user left the prompt, which becomes the kValueEntryCancelled
  // error.
  if (!*value) return fail(std::string(kValueEntryCancelled));
  return std::move(**value);
}

} // namespace zorv::task
