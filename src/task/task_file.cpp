#include "task/task_file.h"

#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "util/text.h"
#include "util/text_file.h"

namespace zorv::task {

namespace {

struct Heading {
  int level;         // 1 or 2
  std::string title; // trimmed
  std::size_t start; // offset of the '#'
};

// One or two '#', white space within the line, then at least one more character. White space
// is anything but a line feed, so a lone "#" line never takes the next line as its title.
const RE2& heading_pattern() {
  static const RE2 pattern(R"re((?m)^(#{1,2})[\t\x0B\f\r\x{85}\p{Z}]+(.+)$)re", RE2::Quiet);
  return pattern;
}

std::vector<Heading> find_headings(std::string_view body) {
  std::vector<Heading> headings;
  re2::StringPiece input(body.data(), body.size());
  re2::StringPiece hashes;
  re2::StringPiece title;
  while (RE2::FindAndConsume(&input, heading_pattern(), &hashes, &title)) {
    headings.push_back({static_cast<int>(hashes.size()), std::string(text::trim({title.data(), title.size()})),
                        static_cast<std::size_t>(hashes.data() - body.data())});
  }
  return headings;
}

// The text under heading `i`: from the line after the heading to the next heading.
std::string_view raw_section(std::string_view body, const std::vector<Heading>& headings, std::size_t i) {
  const std::size_t line_end = body.find('\n', headings[i].start);
  const std::size_t begin = line_end == std::string_view::npos ? body.size() : line_end + 1;
  const std::size_t end = i + 1 < headings.size() ? headings[i + 1].start : body.size();
  return begin < end ? body.substr(begin, end - begin) : std::string_view();
}

TaskSection section_from(std::string title, std::string_view raw) {
  auto split = split_front_matter(raw);
  return {std::move(split.front_matter), std::move(title), std::string(text::trim(split.rest))};
}

// Keeps the sub-tasks unique by title: a repeated title replaces the content at its first place.
// The index makes each lookup constant time, so files with many sub-tasks stay linear.
class SubTaskList {
 public:
  explicit SubTaskList(std::vector<TaskSection>& sub_tasks) : sub_tasks_(sub_tasks) {}

  void add(TaskSection section) {
    const auto [at, inserted] = index_.try_emplace(section.title, sub_tasks_.size());
    if (inserted) {
      sub_tasks_.push_back(std::move(section));
    } else {
      sub_tasks_[at->second] = std::move(section);
    }
  }

 private:
  std::vector<TaskSection>& sub_tasks_;
  std::unordered_map<std::string, std::size_t> index_;
};

} // namespace

const TaskSection* TaskFile::sub_task(std::string_view title) const {
  for (const auto& section : sub_tasks) {
    if (section.title == title) return &section;
  }
  return nullptr;
}

TaskFile parse_task_text(std::string_view text) {
  auto split = split_front_matter(text);
  TaskFile file;
  file.front_matter = std::move(split.front_matter);
  const std::string_view body = split.rest;
  file.content = std::string(text::trim(body));

  const auto headings = find_headings(body);
  SubTaskList sub_tasks(file.sub_tasks);
  const std::string preamble(text::trim(body.substr(0, headings.empty() ? body.size() : headings.front().start)));
  for (std::size_t i = 0; i < headings.size(); ++i) {
    auto section = section_from(headings[i].title, raw_section(body, headings, i));
    if (headings[i].level == 2) {
      sub_tasks.add(std::move(section));
    } else if (!file.main_task) {
      if (!preamble.empty()) section.text = fmt::format("{}\n\n{}", preamble, section.text);
      file.main_task = std::move(section);
    }
  }
  if (!file.main_task && !preamble.empty()) file.main_task = TaskSection{{}, "main", preamble};
  return file;
}

Result<TaskFile> parse_task_file(const std::filesystem::path& path) {
  auto text = text_file::read_utf8(path);
  if (!text)
    return std::unexpected(
        wrap_error(std::move(text.error()), fmt::format("Failed to read task file: {}", path.string())));
  return parse_task_text(*text);
}

std::string_view strip_selector_hashes(std::string_view selector) {
  const std::size_t first = selector.find_first_not_of('#');
  return first == std::string_view::npos ? std::string_view() : selector.substr(first);
}

Result<const TaskSection*> find_sub_task(const TaskFile& file, std::string_view selector) {
  const std::string_view title = strip_selector_hashes(selector);
  if (const TaskSection* section = file.sub_task(title)) return section;
  std::vector<std::string> titles;
  for (const auto& section : file.sub_tasks)
    titles.push_back(section.title);
  return fail(fmt::format("Sub-task '{}' not found. Available: {}", title,
                          titles.empty() ? std::string("(none)") : text::join(titles, ", ")));
}

} // namespace zorv::task
