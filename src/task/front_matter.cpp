// The front matter block of a task file or section, read with our own scalar rules: the YAML
// library's converters accept YAML 1.1 forms and ignore quoting, so `model: 4` or `args: [yes]`
// would otherwise come out as the wrong types.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "task/task_file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace zorv::task {

namespace {

constexpr std::string_view kFence = "---";
constexpr std::string_view kCoreStringTag = "tag:yaml.org,2002:str";
constexpr std::string_view kCoreIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kCoreFloatTag = "tag:yaml.org,2002:float";

// A plain (unquoted, untagged) scalar that the YAML core schema reads as null, a boolean or a
// number, i.e. not as a string.
bool is_plain_null_or_bool(std::string_view s) {
  static constexpr std::string_view kWords[] = {"~",    "null", "Null",  "NULL",  "true",
                                                "True", "TRUE", "false", "False", "FALSE"};
  if (s.empty()) return true;
  for (auto word : kWords) {
    if (s == word) return true;
  }
  return false;
}

bool all_of(std::string_view s, std::string_view allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

// The number a core-schema integer or float scalar stands for.
std::optional<double> core_number(std::string_view s) {
  constexpr std::string_view kDigits = "0123456789";
  if (s.starts_with("0o") && all_of(s.substr(2), "01234567")) {
    return static_cast<double>(std::strtoull(std::string(s.substr(2)).c_str(), nullptr, 8));
  }
  if (s.starts_with("0x") && all_of(s.substr(2), "0123456789abcdefABCDEF")) {
    return static_cast<double>(std::strtoull(std::string(s.substr(2)).c_str(), nullptr, 16));
  }
  std::string_view body = s;
  const bool negative = body.starts_with('-');
  if (body.starts_with('-') || body.starts_with('+')) body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();

  // [0-9]+ ( . [0-9]* )? or . [0-9]+, then an optional exponent.
  const std::size_t int_end = std::min(body.find_first_not_of(kDigits), body.size());
  std::size_t pos = int_end;
  std::size_t fraction_digits = 0;
  if (pos < body.size() && body[pos] == '.') {
    const std::size_t end = std::min(body.find_first_not_of(kDigits, pos + 1), body.size());
    fraction_digits = end - pos - 1;
    pos = end;
  }
  if (int_end == 0 && fraction_digits == 0) return std::nullopt;
  if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
    std::size_t exp = pos + 1;
    if (exp < body.size() && (body[exp] == '-' || body[exp] == '+')) ++exp;
    const std::size_t end = std::min(body.find_first_not_of(kDigits, exp), body.size());
    if (end == exp) return std::nullopt;
    pos = end;
  }
  if (pos != body.size()) return std::nullopt;
  // from_chars ignores the locale; it takes no '+'. Past the range of a double, a negative
  // exponent means a value too small (0) and anything else one too large (infinity).
  const std::string_view digits = s.starts_with('+') ? s.substr(1) : s;
  double value = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc()) return value;
  const bool tiny = body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
  const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  return negative ? -magnitude : magnitude;
}

// The string a scalar node holds, unless the core schema reads it as another type.
std::optional<std::string> string_value(const YAML::Node& node) {
  if (!node.IsScalar()) return std::nullopt;
  const std::string& tag = node.Tag();
  const std::string& value = node.Scalar();
  if (tag == "!" || tag == kCoreStringTag) return value; // quoted, block or explicitly a string
  if (tag != "?") return std::nullopt;                   // another explicit tag
  if (is_plain_null_or_bool(value) || core_number(value)) return std::nullopt;
  return value;
}

std::optional<double> number_value(const YAML::Node& node) {
  if (!node.IsScalar()) return std::nullopt;
  const std::string& tag = node.Tag();
  if (tag == "?" || tag == kCoreIntTag || tag == kCoreFloatTag) return core_number(node.Scalar());
  return std::nullopt;
}

// A mapping whose string keys repeat is not valid YAML; a reader must not pick one silently.
bool has_duplicate_keys(const YAML::Node& map) {
  std::set<std::string> seen;
  for (const auto& entry : map) {
    if (!entry.first.IsScalar()) continue;
    if (!seen.insert(entry.first.Scalar()).second) return true;
  }
  return false;
}

FrontMatter read_front_matter(const YAML::Node& root) {
  FrontMatter front_matter;
  if (!root.IsMap() || has_duplicate_keys(root)) return front_matter;
  for (const auto& entry : root) {
    const auto key = string_value(entry.first);
    if (!key) continue;
    const YAML::Node& value = entry.second;
    if (*key == "model") {
      front_matter.model = string_value(value);
    } else if (*key == "temperature") {
      front_matter.temperature = number_value(value);
    } else if (*key == "args" && value.IsSequence()) {
      for (const auto& item : value) {
        if (auto arg = string_value(item)) front_matter.args.push_back(std::move(*arg));
      }
    }
  }
  return front_matter;
}

// The YAML library ends a plain scalar at '?' inside [...] and {...}, so `args: [lang?]` would not
// parse. Such a '?' (one that follows a character of the scalar) is swapped for a private-use
// character the text does not contain, and swapped back in every string read.
struct QuestionMarkSwap {
  std::string yaml;
  std::string stand_in; // empty when nothing was swapped
};

QuestionMarkSwap swap_inner_question_marks(const std::string& yaml) {
  if (yaml.find('?') == std::string::npos) return {yaml, {}};
  std::string stand_in;
  for (char32_t cp = 0xE000; cp <= 0xF8FF && stand_in.empty(); ++cp) {
    std::string candidate;
    utf8::append(candidate, cp);
    if (yaml.find(candidate) == std::string::npos) stand_in = std::move(candidate);
  }
  if (stand_in.empty()) return {yaml, {}};
  std::string out;
  out.reserve(yaml.size());
  for (std::size_t i = 0; i < yaml.size(); ++i) {
    const bool inner =
        yaml[i] == '?' && i > 0 && std::string_view(" \t\r\n[]{},").find(yaml[i - 1]) == std::string_view::npos;
    if (inner)
      out += stand_in;
    else
      out += yaml[i];
  }
  return {std::move(out), std::move(stand_in)};
}

void restore_question_marks(std::string& s, const std::string& stand_in) {
  if (stand_in.empty()) return;
  for (std::size_t pos = s.find(stand_in); pos != std::string::npos; pos = s.find(stand_in, pos + 1)) {
    s.replace(pos, stand_in.size(), "?");
  }
}

// How many documents `yaml` holds, counting no further than two. The library's LoadAll never
// returns on some malformed streams: " ," yields empty documents without end, each one kept.
int count_documents(const std::string& yaml) {
  struct Ignore final : YAML::EventHandler {
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
  };
  std::istringstream in(yaml);
  YAML::Parser parser(in);
  Ignore handler;
  int documents = 0;
  while (documents < 2 && parser.HandleNextDocument(handler)) ++documents;
  return documents;
}

FrontMatter parse_yaml(const std::string& text) {
  try {
    const auto swapped = swap_inner_question_marks(text);
    if (count_documents(swapped.yaml) != 1) return {};
    FrontMatter front_matter = read_front_matter(YAML::Load(swapped.yaml));
    if (front_matter.model) restore_question_marks(*front_matter.model, swapped.stand_in);
    for (auto& arg : front_matter.args)
      restore_question_marks(arg, swapped.stand_in);
    return front_matter;
  } catch (const std::exception&) {
    // Malformed YAML (too deep nesting included) simply means no front matter.
    return {};
  }
}

} // namespace

SplitText split_front_matter(std::string_view text) {
  const std::string_view start = text::trim_start(text);
  if (!start.starts_with(kFence)) return {{}, std::string(text)};
  std::string_view rest = start.substr(kFence.size());
  if (rest.starts_with('\n')) rest.remove_prefix(1);

  // An empty block ("---" right after the opening line) closes at once; otherwise the body's
  // first horizontal rule would be taken for the closing line.
  std::size_t yaml_end = 0;
  std::size_t fence = 0;
  if (!rest.starts_with(kFence)) {
    yaml_end = rest.find("\n---");
    if (yaml_end == std::string_view::npos) return {{}, std::string(text)};
    fence = yaml_end + 1;
  }
  std::string_view yaml = rest.substr(0, yaml_end);
  // The carriage return of a CRLF closing line; the YAML library would keep it in the last value.
  if (yaml.ends_with('\r')) yaml.remove_suffix(1);
  std::string_view after = rest.substr(fence + kFence.size());
  if (after.starts_with('\n')) after.remove_prefix(1);
  return {parse_yaml(std::string(yaml)), std::string(after)};
}

} // namespace zorv::task
