/*
 * Runs the file helpers against real files in temporary directories: atomic writing, bounded
 * reading, UTF-8 checking, private directories, environment lookup and descriptor ownership.
 * Failures are caught as std::system_error and judged by their message, which has to name the path
 * or the limit. Some tests change state of the whole process, such as the umask or environment
 * variables, so they must not run beside others in threads.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <system_error>

#include "base/text.h"
#include "support/sandbox.h"

namespace base {
namespace {

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. If stat
// fails, the test is marked as failed and the zeroed structure gives 0.
unsigned permissions(const Path& path) {
  struct stat status{};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The message of the failure that `action` raises, which must be a system_error.
template <class Action>
std::string failureOf(Action action) {
  // Another kind of exception passes through and fails the calling test; no exception gives a text
  // that the callers' searches will not find.
  try {
    action();
  } catch (const std::system_error& failure) {
    return failure.what();
  }
  return "no failure";
}

TEST(Files, WritesAtomicallyAndReadsBack) {
  const support::TempDir dir;
  const Path file = dir / "state.json";
  writeFileAtomically(file, "first");
  EXPECT_EQ(readFile(file), "first");
  writeFileAtomically(file, std::string(200000, 'x'));
  EXPECT_EQ(readFile(file).size(), 200000u);
  // Nothing of the longer content may remain when an empty text replaces it.
  writeFileAtomically(file, "");
  EXPECT_EQ(readFile(file), "");

  // Nothing but the file itself is left in the directory.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(Files, SetsAccessOfNewFiles) {
  const support::TempDir dir;
  // A fixed umask makes the expected modes independent of the environment: 0666 without 022 is
  // 0644.
  const mode_t previous = ::umask(022);
  writeFileAtomically(dir / "shared", "x");
  writeFileAtomically(dir / "secret", "x", Access::ownerOnly);
  ::umask(previous);
  EXPECT_EQ(permissions(dir / "shared"), 0644u);
  EXPECT_EQ(permissions(dir / "secret"), 0600u);
}

TEST(Files, FailuresNameThePath) {
  const support::TempDir dir;
  const Path missing = dir / "no-such-dir" / "file";
  EXPECT_TRUE(contains(failureOf([&] { readFile(missing); }), missing.string()));
  EXPECT_TRUE(contains(failureOf([&] { writeFileAtomically(missing, "x"); }), "no-such-dir"));
  // A plain file stands where a directory is needed, so creating anything below it has to fail.
  const Path blocker = dir.write("plain", "x");
  EXPECT_TRUE(
      contains(failureOf([&] { createPrivateDirectories(blocker / "below"); }), blocker.string()));
}

TEST(Files, CreatesPrivateDirectories) {
  const support::TempDir dir;
  const Path deep = dir / "a" / "b" / "c";
  createPrivateDirectories(deep);
  createPrivateDirectories(deep);  // again: nothing to do
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  // Parents created on the way are as private as the last directory.
  EXPECT_EQ(permissions(dir / "a"), 0700u);
  EXPECT_EQ(permissions(deep), 0700u);
}

TEST(Files, ReadsTheEnvironment) {
  const support::ScopedEnv set("TESSALINE_TEST_VALUE", "on");
  const support::ScopedEnv empty("TESSALINE_TEST_EMPTY", "");
  const support::ScopedEnv unset("TESSALINE_TEST_UNSET", std::nullopt);
  EXPECT_EQ(environmentValue("TESSALINE_TEST_VALUE"), "on");
  EXPECT_EQ(environmentValue("TESSALINE_TEST_EMPTY"), "");
  EXPECT_EQ(environmentValue("TESSALINE_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(environmentOr("TESSALINE_TEST_VALUE", "off"), "on");
  // An empty variable counts as unset here, although environmentValue tells the two apart.
  EXPECT_EQ(environmentOr("TESSALINE_TEST_EMPTY", "off"), "off");
  EXPECT_EQ(environmentOr("TESSALINE_TEST_UNSET", "off"), "off");
}

TEST(Files, ExpandsHome) {
  const support::ScopedEnv home("HOME", "/home/trader");
  EXPECT_EQ(homeDirectory(), Path("/home/trader"));
  EXPECT_EQ(expandHome("~"), Path("/home/trader"));
  EXPECT_EQ(expandHome("~/.tessaline/cache"), Path("/home/trader/.tessaline/cache"));
  // Only a tilde alone or before a slash is expanded; other users' homes are left as written.
  EXPECT_EQ(expandHome("~other/x"), Path("~other/x"));
  EXPECT_EQ(expandHome("/abs/~"), Path("/abs/~"));
  const support::ScopedEnv noHome("HOME", std::nullopt);
  // Without HOME the directory has to come from elsewhere, and is still not empty.
  EXPECT_FALSE(homeDirectory().empty());
}

TEST(Files, DescriptorClosesOnceAndMoves) {
  const support::TempDir dir;
  int raw = -1;
  {
    FileDescriptor file = FileDescriptor::open(dir / "out", O_WRONLY | O_CREAT, 0600);
    raw = file.get();
    // Close-on-exec keeps the descriptor from leaking into programs that the process starts.
    EXPECT_TRUE(::fcntl(raw, F_GETFD) & FD_CLOEXEC);
    FileDescriptor moved = std::move(file);
    EXPECT_FALSE(file);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(moved.get(), raw);
    moved.writeAll("hello");
    file = std::move(moved);
    EXPECT_EQ(file.get(), raw);
  }
  // The number outlives its owner in raw, and fcntl fails on it once the descriptor has been
  // closed.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(readFile(dir / "out"), "hello");
}

TEST(Files, ReadsNoMoreThanTheBound) {
  constexpr std::size_t kMost = std::size_t{4} << 20;
  const support::TempDir dir;
  const Path exact = dir.write("exact", std::string(100, 'x'));
  EXPECT_EQ(readFile(exact, 100).size(), 100U);
  EXPECT_EQ(readFile(exact, 99999).size(), 100U);
  // A file of exactly the bound is accepted, and one byte more is refused.
  EXPECT_TRUE(contains(failureOf([&] { readFile(exact, 99); }), "more than 99 bytes"));
  const Path large = dir.write("large", std::string(kMost + 1, 'x'));
  EXPECT_TRUE(contains(failureOf([&] { readFile(large, kMost); }), "more than 4 MiB"));
  // A device says it holds nothing and never ends.
  EXPECT_TRUE(contains(failureOf([&] { readFile("/dev/zero", kMost); }),
                       "\"/dev/zero\": it holds more than 4 MiB"));
  EXPECT_TRUE(contains(failureOf([&] { readFile(dir.path(), 10); }), dir.path().string()));
}

// Text that is not UTF-8 is refused as it is read, with the place of the first byte that is not.
TEST(Files, ReadsOnlyUtf8AsText) {
  const support::TempDir dir;
  EXPECT_EQ(readTextFile(dir.write("fine", "caf\u00e9\r\n\u20ac"), 100), "caf\u00e9\r\n\u20ac");
  // Eight characters come before the byte 0xE9 on the second line, hence column 9.
  const Path latin = dir.write("latin", "a = 1\r\nb = \"caf\xe9\"\n");
  const auto failure = failureOf([&] { readTextFile(latin); });
  EXPECT_TRUE(contains(failure, "Reading \"" + latin.string() +
                                    "\": line 2, column 9 is not UTF-8 text (the byte 0xE9)"))
      << failure;
  // The cut three-byte sequence is reported at its first byte. The two-byte letter before it
  // counts as one column, so columns are characters, not bytes.
  EXPECT_TRUE(contains(failureOf([&] { readTextFile(dir.write("cut", "\u00e9\xe2\x82")); }),
                       "line 1, column 2 is not UTF-8 text (the byte 0xE2)"));
  // The plain reader returns the same bytes unchecked.
  EXPECT_EQ(readFile(latin), "a = 1\r\nb = \"caf\xe9\"\n");
}

TEST(Files, ReadsAPipeWithoutWaitingForAWriter) {
  const support::TempDir dir;
  const Path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // An ordinary open would wait for a writer; here a pipe without one reads as empty.
  EXPECT_EQ(readFile(pipe, 10), "");
  // What a writer left in the pipe, kept open by a reader meanwhile.
  const FileDescriptor holder = FileDescriptor::open(pipe, O_RDONLY | O_NONBLOCK);
  // Opening for writing would block without the reader held above. The temporary descriptor closes
  // at the end of the statement, so the next read finds the text and then the end.
  FileDescriptor::open(pipe, O_WRONLY).writeAll("rule one\n");
  EXPECT_EQ(readFile(pipe, 10), "rule one\n");
  FileDescriptor::open(pipe, O_WRONLY).writeAll(std::string(100, 'x'));
  EXPECT_TRUE(contains(failureOf([&] { readFile(pipe, 10); }), "more than 10 bytes"));
}

}  // namespace
}  // namespace base
