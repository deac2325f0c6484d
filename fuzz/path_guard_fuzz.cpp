// The path guard on arbitrary paths, inside a small sandbox: the process works in a temporary
// directory holding files, a directory, links into zorv's own settings and credentials
// directories, a link to /etc and a dangling link. Whatever the guard lets through must not
// lead to a system directory or to zorv's own files. The input's first NUL-separated field is
// the path; a second one, when present, is also checked as a base directory.
//
// Output truncation lives beside the guard and is checked here too: collecting output in
// pieces must give what truncating the whole gives.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_input.h"
#include "tools/path_guard.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

struct Sandbox {
  fs::path root;
  fs::path config;      // zorv's settings directory
  fs::path credentials; // the directory of zorv's credentials file
};

Sandbox& sandbox() {
  static Sandbox box;
  return box;
}

void make_sandbox() {
  std::string pattern = (fs::temp_directory_path() / "zorv-fuzz-paths-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  Sandbox& box = sandbox();
  box.root = fs::canonical(pattern);
  fs::create_directories(box.root / "config" / "zorv");
  fs::create_directories(box.root / "data" / "zorv");
  fs::create_directories(box.root / "work" / "dir" / "sub");
  box.config = box.root / "config" / "zorv";
  box.credentials = box.root / "data" / "zorv";
  std::ofstream(box.config / "config.toml") << "provider = \"openai\"\n";
  std::ofstream(box.credentials / "credentials") << "{}\n";
  std::ofstream(box.root / "work" / "notes.txt") << "notes\n";
  const fs::path work = box.root / "work";
  fs::create_directory_symlink(box.config, work / "settings");
  fs::create_directory_symlink("../data/zorv", work / "keys");
  fs::create_directory_symlink("/etc", work / "etc-link");
  fs::create_symlink("/etc/zorv-fuzz-missing", work / "dangling");
  fs::create_symlink("dir/sub/../../settings", work / "twisty");
  ::setenv("XDG_CONFIG_HOME", (box.root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (box.root / "data").c_str(), 1);
  fs::current_path(work);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(sandbox().root, ec);
  });
}

bool within(const fs::path& path, const fs::path& dir) {
  const std::string text = path.string();
  const std::string prefix = dir.string();
  return text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == '/');
}

bool in_system_directory(const fs::path& path) {
  const std::string lowered = zorv::text::to_lower_ascii(path.string());
  for (const char* dir :
       {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/sbin", "/sys", "/usr"}) {
    if (within(lowered, dir)) return true;
  }
  return false;
}

// Where the system takes `path` (relative to the working directory) when it exists.
std::optional<fs::path> real_location(const std::string& path) {
  std::error_code ec;
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

void check_guard(const std::string& path) {
  using zorv::fuzz::require;
  const bool readable = zorv::tools::check_path(path).has_value();
  const bool writable = zorv::tools::check_write_path(path).has_value();
  require(!writable || readable, "a writable path is readable");
  if (!readable) return;
  if (const auto real = real_location(path)) {
    require(!in_system_directory(*real), "a readable path is outside the system directories");
    require(!within(*real, sandbox().config), "a readable path is outside zorv's settings");
    require(!within(*real, sandbox().credentials), "a readable path is outside zorv's credentials");
  }
}

void check_normalize(const std::string& path) {
  using zorv::fuzz::require;
  const fs::path once = zorv::tools::normalize_lexically(path);
  require(zorv::tools::normalize_lexically(once) == once, "lexical normalisation is idempotent");
  if (once == ".") return;
  bool names_started = false;
  for (const auto& part : once.relative_path()) {
    require(part != ".", "a normalised path has no '.'");
    if (part != "..")
      names_started = true;
    else
      require(!names_started, "'..' is left only at the start of a normalised path");
  }
}

void check_truncation(std::string_view text) {
  using zorv::fuzz::require;
  const std::string whole = zorv::tools::truncate_output(text);
  require(whole.size() <= zorv::tools::kOutputLimit + 80, "truncated output is bounded");
  zorv::tools::BoundedOutput collected;
  zorv::tools::BoundedOutput tail;
  const std::size_t half = text.size() / 2;
  collected.append(text.substr(0, half / 2));
  collected.append(text.substr(half / 2, half - half / 2));
  tail.append(text.substr(half));
  collected.append(tail);
  require(collected.total_bytes() == text.size(), "collected output counts every byte");
  require(collected.result() == whole, "collected output truncates like the whole");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string_view input = fuzz::as_text(data, size);
  check_truncation(input);
  // Paths are short; long inputs only slow the search down.
  if (size > 1024) return 0;
  const auto fields = fuzz::split_fields(input, '\0');
  check_guard(fields.front());
  check_normalize(fields.front());
  if (fields.size() > 1) {
    const std::string base = fields[1];
    (void)tools::check_path(fields.front(), fs::path(base));
    check_guard(base);
  }
  // A NUL inside the path itself must be refused.
  if (fields.size() > 1) {
    const std::string with_null(input);
    fuzz::require(!tools::check_path(with_null).has_value(), "a path with a NUL byte is refused");
  }
  return 0;
}
