/*
 * Drives the built-in file tools through their execute entry point and compares the text each one
 * returns with exact expected strings. Each test runs in a fresh temporary directory made the
 * current one, with HOME pointed at a second temporary directory, so the tools' blocking of their
 * own settings and credentials can be shown without touching real files. The cases cover results,
 * refusals of protected paths, the 65536-byte read limit and its note, UTF-8 validation, kept file
 * modes, and the writing tools' refusal of anything that is not a regular file.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/builtin.h"

namespace zorv::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Looks the tool up by its function name in a fresh builtin_tools() collection and moves it out,
// so every call gets its own instance. Returns nullptr when no tool has that name.
std::unique_ptr<Tool> tool_named(const std::string& name) {
  for (auto& tool : builtin_tools()) {
    if (tool->definition().function.name == name) return std::move(tool);
  }
  return nullptr;
}

// What a call returned: the result text, or "Error: " and the message.
std::string call(const std::string& tool, const json& arguments) {
  auto result = tool_named(tool)->execute(arguments);
  // Turning both outcomes into one string lets run_cases compare successes and refusals in a
  // single table.
  return result ? *result : "Error: " + result.error().message;
}

// This is the note file_read appends when it cuts. The total is the file's full size, while the
// shown count stays 65536 even when fewer bytes come back, as the cut.txt case shows.
std::string note(std::uint64_t total) {
  return "\n\n[truncated — " + std::to_string(total) + " bytes total, showing first 65536]";
}

// Each test runs in its own temporary directory, with zorv's own directories in a temporary home.
class FileToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory is saved first so TearDown can return to it. Relative paths in the cases
    // resolve against dir_.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    // With XDG_CONFIG_HOME and XDG_DATA_HOME unset, the guarded directories fall under home_ as
    // .config/zorv and .local/share/zorv, which is where the expected errors point.
    env_.set("HOME", home_.path().string()).unset("XDG_CONFIG_HOME").unset("XDG_DATA_HOME");
  }
  // The working directory is shared by the whole process, and dir_ is removed by its destructor
  // after TearDown. Going back first keeps the next test from starting inside a deleted directory.
  void TearDown() override { fs::current_path(old_cwd_); }

  fs::path write(const std::string& relative, const std::string& content) { return dir_.write(relative, content); }
  std::string read(const std::string& relative) { return test::read_file(dir_.path() / relative); }

  // Makes `relative` a sparse file of `size` bytes holding `bytes` at `offset`.
  void sparse_file(const std::string& relative, off_t size, off_t offset, const std::string& bytes) {
    // O_TRUNC clears any earlier content. ftruncate then grows the file to the full size without
    // writing data, so every part not written below reads back as zeros.
    const int fd = ::open((dir_.path() / relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    // pwrite places the bytes at offset without moving the file position, and a short write fails
    // the assertion.
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  struct Case {
    std::string tool;
    json arguments;
    std::string expected;
  };
  void run_cases(std::initializer_list<Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(call(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments.dump();
  }

  test::TempDir dir_;
  test::TempDir home_;
  test::ScopedEnv env_;
  fs::path old_cwd_;
};

TEST_F(FileToolsTest, ListDir) {
  write("b.txt", "b");
  write(".hidden", "");
  write("z/inner.txt", "not listed");
  fs::create_directory("a");
  fs::create_directory("empty");
  fs::create_directory_symlink(dir_.path() / "a", "link-to-a");
  write("\xFF.bin", "");
  // Entries that are not directories come first, each after two spaces, and directories follow
  // after "d ". Judging by this listing, each group is ordered by name. The symlink to a directory
  // is listed as a non-directory, hidden names are included, the contents of z are not, and the
  // invalid byte in one name is replaced.
  const std::string listing = "  .hidden\n  b.txt\n  link-to-a\n  \xEF\xBF\xBD.bin\nd a\nd empty\nd z";
  // A path that is not a string falls back to ".", a path of spaces counts as empty, and the
  // absolute path of the same directory gives the same listing.
  run_cases({
      {"list_dir", json::object(), listing},
      {"list_dir", {{"path", "."}}, listing},
      {"list_dir", {{"path", 7}}, listing},
      {"list_dir", {{"path", dir_.path().string()}}, listing},
      {"list_dir", {{"path", "empty"}}, "(empty directory)"},
      {"list_dir", {{"path", "z"}}, "  inner.txt"},
      {"list_dir", {{"path", "b.txt"}}, "Error: Failed to list directory 'b.txt': Not a directory (os error 20)"},
      {"list_dir", {{"path", "nope"}},
       "Error: Failed to list directory 'nope': No such file or directory (os error 2)"},
      {"list_dir", {{"path", "/etc"}}, "Error: Access to system-critical path is blocked: /etc"},
      {"list_dir", {{"path", " "}}, "Error: Path must not be empty"},
      {"list_dir", {{"path", (home_.path() / ".config/zorv").string()}},
       "Error: Access to zorv's own settings is blocked for safety: " + (home_.path() / ".config/zorv").string()},
  });
}

TEST_F(FileToolsTest, FileReadReturnsTextCutAtTheLimit) {
  write("small.txt", "hello\nworld\n");
  write("empty.txt", "");
  write("exact.txt", std::string(65536, 'x'));
  write("over.txt", std::string(65537, 'x'));
  write("big.txt", std::string(100000, 'y'));
  // With 65535 ASCII bytes first, the two-byte character straddles the 65536 limit. The whole
  // character is dropped along with the rest, and the note reports the full size: 65535 + 2 + 4 =
  // 65541.
  write("cut.txt", std::string(65535, 'a') + "é" + "tail");
  write(".env", "KEY=1\n");
  fs::create_directory("dir");
  // Exactly 65536 bytes come back whole with no note; one byte more brings both the cut and the
  // note.
  run_cases({
      {"file_read", {{"path", "small.txt"}}, "hello\nworld\n"},
      {"file_read", {{"path", "empty.txt"}}, ""},
      {"file_read", {{"path", "exact.txt"}}, std::string(65536, 'x')},
      {"file_read", {{"path", "over.txt"}}, std::string(65536, 'x') + note(65537)},
      {"file_read", {{"path", "big.txt"}}, std::string(65536, 'y') + note(100000)},
      {"file_read", {{"path", "cut.txt"}}, std::string(65535, 'a') + note(65541)},
      // Reading sensitive names is allowed; only writing them is refused.
      {"file_read", {{"path", ".env"}}, "KEY=1\n"},
      {"file_read", json::object(), "Error: Missing 'path' argument"},
      {"file_read", {{"path", 1}}, "Error: Missing 'path' argument"},
      {"file_read", {{"path", "nope.txt"}},
       "Error: Failed to read file 'nope.txt': No such file or directory (os error 2)"},
      {"file_read", {{"path", "dir"}}, "Error: Failed to read file 'dir': Is a directory (os error 21)"},
      {"file_read", {{"path", "/etc/passwd"}}, "Error: Access to system-critical path is blocked: /etc"},
      {"file_read", {{"path", "..%2F..%2Fetc%2Fpasswd"}}, "Error: Path contains URL-encoded traversal — blocked for safety"},
      {"file_read", {{"path", (home_.path() / ".local/share/zorv/credentials").string()}},
       "Error: Access to zorv's own credentials is blocked for safety: " + (home_.path() / ".local/share/zorv").string()},
  });
}

// A FIFO with no writer would block an ordinary open for reading. The expected empty result shows
// that the tool returns instead of waiting.
TEST_F(FileToolsTest, FileReadOfANamedPipeWithoutWriterDoesNotHang) {
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  EXPECT_EQ(call("file_read", {{"path", "pipe"}}), "");
}

TEST_F(FileToolsTest, FileReadRefusesContentThatIsNotUtf8) {
  // The {} is a placeholder that the lambda swaps for the file name, since each case names its own
  // file.
  const std::string not_utf8 = "Error: Failed to read file '{}': stream did not contain valid UTF-8";
  auto message = [&](const std::string& name) {
    std::string text = not_utf8;
    return text.replace(text.find("{}"), 2, name);
  };
  // The explicit length of 9 keeps the embedded zero byte, where a C string would otherwise end.
  write("binary.dat", std::string("\x7F" "ELF\x02\x01\x01\x00\xFF", 9));
  // A file that ends partway through a multi-byte sequence is refused as invalid.
  write("short-end.txt", "ok \xE2\x82");
  // Past what is shown, but the file is small enough to be checked whole.
  write("late.txt", std::string(500000, 'a') + "\xC0\xAF");
  // A character split by the cut must still be well-formed.
  write("cut-bad.txt", std::string(65535, 'a') + "\xE2\x28\xA1" + "zz");
  run_cases({
      {"file_read", {{"path", "binary.dat"}}, message("binary.dat")},
      {"file_read", {{"path", "short-end.txt"}}, message("short-end.txt")},
      {"file_read", {{"path", "late.txt"}}, message("late.txt")},
      {"file_read", {{"path", "cut-bad.txt"}}, message("cut-bad.txt")},
  });
}

TEST_F(FileToolsTest, FileReadOfAHugeFileReadsOnlyWhatItReturns) {
  // 3 << 30 is 3221225472 bytes, the total in the expected note, which is far more than could be
  // read within the 2-second bound below.
  const off_t three_gib = off_t{3} << 30;
  // Sparse: zeros everywhere, invalid bytes only far past what is shown.
  sparse_file("huge.log", three_gib, three_gib - 2, "\xFF\xFF");
  const auto start = std::chrono::steady_clock::now();
  // Only 65536 zeros come back, and the invalid bytes near the end are not reported, so the call
  // succeeds. Only the part that is returned is checked for this file.
  EXPECT_EQ(call("file_read", {{"path", "huge.log"}}), std::string(65536, '\0') + note(3221225472ULL));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Invalid bytes inside what is shown are still found.
  sparse_file("huge-bad.log", three_gib, 10, "\xFF");
  EXPECT_EQ(call("file_read", {{"path", "huge-bad.log"}}),
            "Error: Failed to read file 'huge-bad.log': stream did not contain valid UTF-8");
}

TEST_F(FileToolsTest, FileWrite) {
  write("existing.txt", "a much longer old content\n");
  // Byte counts are of the UTF-8 content, so "héllo" reports 6. Writing "short" over a longer file
  // leaves only "short", with no tail of the old text.
  run_cases({
      {"file_write", {{"path", "new.txt"}, {"content", "héllo"}}, "Written 6 bytes to new.txt"},
      {"file_write", {{"path", "existing.txt"}, {"content", "short"}}, "Written 5 bytes to existing.txt"},
      {"file_write", {{"path", "empty.txt"}, {"content", ""}}, "Written 0 bytes to empty.txt"},
      {"file_write", {{"path", "nodir/x.txt"}, {"content", "x"}},
       "Error: Failed to write file 'nodir/x.txt': No such file or directory (os error 2)"},
      {"file_write", {{"content", "x"}}, "Error: Missing 'path' argument"},
      {"file_write", {{"path", "a.txt"}}, "Error: Missing 'content' argument"},
      {"file_write", {{"path", "a.txt"}, {"content", 3}}, "Error: Missing 'content' argument"},
      {"file_write", {{"path", ".env"}, {"content", "K=v"}}, "Error: Write to sensitive path is blocked: .env (contains .env)"},
      {"file_write", {{"path", "prod.env"}, {"content", "K=v"}},
       "Error: Write to sensitive path is blocked: prod.env (contains .env)"},
      {"file_write", {{"path", "/etc/zorv-test"}, {"content", "x"}},
       "Error: Access to system-critical path is blocked: /etc"},
      {"file_write", {{"path", (home_.path() / ".config/zorv/config.toml").string()}, {"content", "x"}},
       "Error: Access to zorv's own settings is blocked for safety: " + (home_.path() / ".config/zorv").string()},
  });
  // The checks after the table show that refused and failed calls leave nothing behind: no
  // directory is created for nodir/x.txt, and neither .env nor a.txt appears.
  EXPECT_EQ(read("new.txt"), "héllo");
  EXPECT_EQ(read("existing.txt"), "short");
  EXPECT_TRUE(fs::exists("empty.txt"));
  EXPECT_EQ(read("empty.txt"), "");
  EXPECT_FALSE(fs::exists("nodir"));
  EXPECT_FALSE(fs::exists(".env"));
  EXPECT_FALSE(fs::exists("a.txt"));
}

TEST_F(FileToolsTest, FileAppend) {
  write("log.txt", "one\n");
  // Appending adds the bytes exactly as given, with no line break between calls, so log.txt ends
  // "one\ntwo€". A missing file is created, but a missing directory is not.
  run_cases({
      {"file_append", {{"path", "log.txt"}, {"content", "two"}}, "Appended 3 bytes to log.txt"},
      {"file_append", {{"path", "log.txt"}, {"content", "€"}}, "Appended 3 bytes to log.txt"},
      {"file_append", {{"path", "fresh.txt"}, {"content", "first"}}, "Appended 5 bytes to fresh.txt"},
      {"file_append", {{"path", "nodir/x.txt"}, {"content", "x"}},
       "Error: Failed to open file 'nodir/x.txt': No such file or directory (os error 2)"},
      {"file_append", {{"path", "."}, {"content", "x"}}, "Error: Failed to open file '.': not a regular file"},
      {"file_append", {{"content", "x"}}, "Error: Missing 'path' argument"},
      {"file_append", {{"path", "log.txt"}}, "Error: Missing 'content' argument"},
      {"file_append", {{"path", ".ssh/authorized_keys"}, {"content", "ssh-ed25519 AAAA"}},
       "Error: Write to sensitive path is blocked: .ssh/authorized_keys (contains .ssh)"},
  });
  EXPECT_EQ(read("log.txt"), "one\ntwo€");
  EXPECT_EQ(read("fresh.txt"), "first");
}

TEST_F(FileToolsTest, FileEdit) {
  write("twice.txt", "foo bar foo\n");
  write("case.txt", "Hello");
  write("binary.dat", "\xFF\xFE");
  // Only the first "foo" in twice.txt is replaced, matching is case-sensitive, and an empty
  // new_text deletes the match.
  run_cases({
      {"file_edit", {{"path", "twice.txt"}, {"old_text", "foo"}, {"new_text", "quux!"}},
       "Replaced 3 bytes with 5 bytes in twice.txt"},
      {"file_edit", {{"path", "case.txt"}, {"old_text", "hello"}, {"new_text", "x"}},
       "Error: old_text not found in file"},
      {"file_edit", {{"path", "case.txt"}, {"old_text", "Hello"}, {"new_text", ""}},
       "Replaced 5 bytes with 0 bytes in case.txt"},
      {"file_edit", {{"path", "twice.txt"}, {"old_text", ""}, {"new_text", "x"}}, "Error: old_text must not be empty"},
      // The guard speaks before the other arguments are looked at.
      {"file_edit", {{"path", ".env"}, {"old_text", ""}, {"new_text", "x"}},
       "Error: Write to sensitive path is blocked: .env (contains .env)"},
      {"file_edit", {{"path", "/etc/hosts"}}, "Error: Access to system-critical path is blocked: /etc"},
      {"file_edit", {{"old_text", "a"}, {"new_text", "b"}}, "Error: Missing 'path' argument"},
      {"file_edit", {{"path", "twice.txt"}, {"new_text", "b"}}, "Error: Missing 'old_text' argument"},
      {"file_edit", {{"path", "twice.txt"}, {"old_text", "a"}}, "Error: Missing 'new_text' argument"},
      {"file_edit", {{"path", "nope.txt"}, {"old_text", "a"}, {"new_text", "b"}},
       "Error: Failed to read file 'nope.txt': No such file or directory (os error 2)"},
      {"file_edit", {{"path", "binary.dat"}, {"old_text", "a"}, {"new_text", "b"}},
       "Error: Failed to read file 'binary.dat': stream did not contain valid UTF-8"},
  });
  EXPECT_EQ(read("twice.txt"), "quux! bar foo\n");
  EXPECT_EQ(read("case.txt"), "");
}

// The writing tools write regular files only. A named pipe without a reader would block the
// open forever, and one with a reader, a socket or a directory is no file to write either.
TEST_F(FileToolsTest, WritingToolsRefuseWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  ASSERT_EQ(::mkfifo("read-pipe", 0600), 0);
  fs::create_directory("dir");
  // The bind below creates a socket file named sock in the directory, another kind of file that is
  // not regular.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir_.path() / "sock").string();
  // sun_path has a fixed size. Because the address is zero-initialised and the path is strictly
  // shorter, the copy leaves a terminating zero byte after it.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A reader keeps "read-pipe" open, so an open for writing would succeed there.
  const int reader = ::open("read-pipe", O_RDONLY | O_NONBLOCK);
  // The O_NONBLOCK open above returns at once even though no writer exists yet.
  ASSERT_GE(reader, 0);
  // The link checks that file_write also refuses a FIFO reached through a symlink.
  fs::create_symlink("pipe", "link-to-pipe");

  struct NotRegularCase {
    std::string tool;
    std::string path;
    std::string failure;
  };
  const std::vector<NotRegularCase> cases = {
      {"file_write", "pipe", "Failed to write file 'pipe'"},
      {"file_write", "read-pipe", "Failed to write file 'read-pipe'"},
      {"file_write", "link-to-pipe", "Failed to write file 'link-to-pipe'"},
      {"file_write", "sock", "Failed to write file 'sock'"},
      {"file_write", "dir", "Failed to write file 'dir'"},
      {"file_append", "pipe", "Failed to open file 'pipe'"},
      {"file_append", "read-pipe", "Failed to open file 'read-pipe'"},
      {"file_append", "sock", "Failed to open file 'sock'"},
      {"file_append", "dir", "Failed to open file 'dir'"},
      {"file_edit", "pipe", "Failed to read file 'pipe'"},
      {"file_edit", "read-pipe", "Failed to read file 'read-pipe'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.path);
    // Every argument any of the three tools needs is given, so the file's type is the only thing
    // that can make the call fail.
    const json arguments = {{"path", c.path}, {"content", "x"}, {"old_text", "a"}, {"new_text", "b"}};
    // The call runs on another thread so that a blocked open shows up as a timed-out wait instead
    // of stopping the whole run.
    auto pending = std::async(std::launch::async, [&] { return call(c.tool, arguments); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Lets a blocked open go on (as the other end of the pipe, then gone), so that the failure
      // is reported instead of hanging the suite.
      const int other_end = ::open(c.path.c_str(), O_RDWR | O_NONBLOCK);
      pending.wait_for(std::chrono::seconds(5));
      if (other_end >= 0) ::close(other_end);
      // The task captures c and arguments by reference, so it must finish before the loop moves on
      // and they go out of scope.
      pending.wait();
      ADD_FAILURE() << "the call blocked";
      continue;
    }
    EXPECT_EQ(pending.get(), "Error: " + c.failure + ": not a regular file");
  }
  // Nothing reached the pipe its reader holds.
  char byte = 0;
  // With nothing written, a read on the non-blocking end returns 0 or -1, never 1.
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
  ::close(sock);
}

TEST_F(FileToolsTest, WritingKeepsTheFilesPermissions) {
  write("script.sh", "echo old\n");
  ::chmod("script.sh", 0750);
  // The mode set just above, 0750, must survive both the edit and the full rewrite that follows
  // it.
  EXPECT_EQ(call("file_edit", {{"path", "script.sh"}, {"old_text", "old"}, {"new_text", "new"}}),
            "Replaced 3 bytes with 3 bytes in script.sh");
  EXPECT_EQ(call("file_write", {{"path", "script.sh"}, {"content", "echo newer\n"}}), "Written 11 bytes to script.sh");
  struct stat st{};
  ASSERT_EQ(::stat("script.sh", &st), 0);
  // Masking with 0777 compares only the permission bits and leaves out the file-type bits held in
  // st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(read("script.sh"), "echo newer\n");
}

}  // namespace
}  // namespace zorv::tools
