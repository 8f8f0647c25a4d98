// The history file: what is read back from its end, what is refused and left as it is, and
// consoles that append and cut it back at once.
#include "tessaline/console/history.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/text.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace tessaline::console {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> numbered(std::string_view prefix, int count) {
  std::vector<std::string> lines;
  for (int at = 1; at <= count; ++at) lines.push_back(fmt::format("{} {}", prefix, at));
  return lines;
}

std::string asFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The lock that a console takes to write the history, held as another console holds it: one
// stopped by Ctrl-Z in the middle of its cut-back, say.
class HeldLock {
 public:
  explicit HeldLock(const Path& path) : file_(FileDescriptor::open(path, O_RDONLY)) {
    EXPECT_EQ(::flock(file_.get(), LOCK_EX | LOCK_NB), 0);
  }
  /// Does what that console does when it goes on: renames its cut-back into place, then lets go.
  void renameAndRelease(const Path& path, std::string_view content) {
    writeFileAtomically(path, content);
    file_.close();
  }

 private:
  FileDescriptor file_;
};

TEST(HistoryTail, KeepsTheLastWholeLinesThatAreRemembered) {
  const std::string longest(kLongestRemembered, 'x');
  const std::string tooLong(kLongestRemembered + 1, 'x');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    bool whole;
    bool exact;
  };
  const Case cases[] = {
      {"", {}, true, true},
      {"a\nb b\n", {"a", "b b"}, true, true},
      {"a\nb", {"a", "b"}, true, false},  // an append after it would join the last line
      {"end of a longer line\na\n", {"a"}, false, false},
      {"end of a longer line", {}, false, false},
      {"\n", {}, true, false},
      {"a\n\n  \nb\n", {"a", "b"}, true, false},
      {"a\n" + longest + "\n", {"a", longest}, true, true},
      {"a\n" + tooLong + "\nb\n", {"a", "b"}, true, false},
      {asFile(numbered("n", 5000)), numbered("n", 5000), true, true},
  };
  for (const auto& [text, lines, whole, exact] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const HistoryTail tail = readHistoryTail(text, whole);
    EXPECT_EQ(tail.lines, lines);
    EXPECT_EQ(tail.exact, exact);
  }
  const HistoryTail many = readHistoryTail(asFile(numbered("n", 5001)), true);
  ASSERT_EQ(many.lines.size(), kHistoryLines);
  EXPECT_EQ(many.lines.front(), "n 2");
  EXPECT_FALSE(many.exact);
}

TEST(HistoryFile, IsMadeForItsOwnerAndReadUpToABoundFromItsEnd) {
  const support::TempDir home;
  const Path path = home / "history";
  EXPECT_TRUE(HistoryFile(path).open().lines.empty());
  struct stat status{};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A line of 2 MiB is dropped; of a file longer than the bound only the end is read. The file
  // is cut back to what is kept.
  struct Case {
    std::size_t junk;
    std::string kept;
  };
  for (const auto& [junk, kept] : {Case{std::size_t{2} << 20, "first\nset a 1\nset b 2\n"},
                                   Case{kHistoryReadBound, "set a 1\nset b 2\n"}}) {
    SCOPED_TRACE(junk);
    home.write("history", "first\n" + std::string(junk, 'j') + "\nset a 1\nset b 2\n");
    EXPECT_EQ(asFile(HistoryFile(path).open().lines), kept);
    EXPECT_EQ(readFile(path), kept);
  }
}

TEST(HistoryFile, WhatIsNotARegularFileIsRefusedAndLeftAsItIs) {
  const support::TempDir home;
  const Path path = home / "history";
  const Path target = home.write("elsewhere", "theirs\n");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  struct Case {
    std::function<void()> make;
    std::string_view kind;
  };
  const Case cases[] = {
      {[&] { std::filesystem::create_symlink(target, path); }, "a symbolic link"},
      {[&] { std::filesystem::create_directory(path); }, "a directory"},
      {[&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, "a named pipe"},
  };
  for (const auto& [make, kind] : cases) {
    SCOPED_TRACE(kind);
    std::filesystem::remove_all(path);
    make();
    struct stat before{};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const HistoryFile file(path);
    try {
      file.open();
      ADD_FAILURE() << "opened";
    } catch (const std::exception& failure) {
      EXPECT_THAT(failure.what(), HasSubstr(fmt::format("history\" is {}", kind)));
    }
    EXPECT_THROW(file.append({"set a 1"}), std::exception);
    EXPECT_THROW(file.cutBack(), std::exception);
    struct stat after{};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  struct stat status{};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(readFile(target), "theirs\n");
}

TEST(HistoryFile, ConsolesAppendingAndCuttingBackAtOnceLoseNoLine) {
  const support::TempDir home;
  const Path path = home / "history";
  HistoryFile(path).open();
  // Three consoles, each with its own opened files, as three processes would have; each cuts
  // the file back far more often than a console does, so that cuts meet appends.
  constexpr int kLines = 3000;
  const std::vector<std::string> names = {"a", "b", "c"};
  {
    std::vector<std::jthread> consoles;
    for (const std::string& name : names) {
      consoles.emplace_back([&path, name] {
        const HistoryFile file(path);
        for (const std::string& line : numbered("set " + name, kLines)) {
          // A console puts off what it could not write, and writes it with its next line.
          while (!file.append({line})) {
          }
          if (line.ends_with("00")) file.cutBack();
        }
      });
    }
  }
  ASSERT_TRUE(HistoryFile(path).cutBack());
  const auto kept = split(std::string(trim(readFile(path))), "\n");
  ASSERT_EQ(kept.size(), kHistoryLines);
  // The file holds the newest lines: each console's are the last of its own, none missing.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<std::string> own;
    for (const auto& line : kept) {
      if (line.starts_with("set " + name + " ")) own.push_back(line);
    }
    ASSERT_FALSE(own.empty());
    const auto all = numbered("set " + name, kLines);
    EXPECT_EQ(own, std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(own.size()),
                                            all.end()));
  }
}

TEST(HistoryFile, IsNeverWrittenWithoutItsLockAndIsReadAllTheSame) {
  const support::TempDir home;
  const Path path = home.write("history", "set a 1\n\nset b 2\n");
  HeldLock held(path);
  const HistoryFile file(path);
  EXPECT_THAT(file.open().lines, ElementsAre("set a 1", "set b 2"));
  EXPECT_FALSE(file.append({"set c 3"}));
  EXPECT_FALSE(file.cutBack());
  EXPECT_EQ(readFile(path), "set a 1\n\nset b 2\n");
  held.renameAndRelease(path, "set a 1\nset b 2\n");
  EXPECT_TRUE(file.append({"set c 3"}));
  EXPECT_EQ(readFile(path), "set a 1\nset b 2\nset c 3\n");
}

TEST(HistoryFile, AnAppendThatCannotBeWrittenWholeIsTakenBack) {
  const support::TempDir home;
  // A last line without its end, as an editor may leave it, stays a line of its own.
  const Path path = home.write("history", "set a 1\nset b 2");
  const HistoryFile file(path);
  const std::string longLine = "set c " + std::string(2000, 'Y');
  {
    // The file may grow by a few hundred bytes only: the long line goes in part, then fails.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(file.append({longLine}), std::system_error);
    EXPECT_TRUE(file.append({"set d 4"}));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, ignored);
  }
  EXPECT_EQ(readFile(path), "set a 1\nset b 2\nset d 4\n");
}

TEST(HistoryFile, ACutBackRemovesWhatAKilledOneLeft) {
  const support::TempDir home;
  const Path path = home.write("history", "set a 1\n");
  const Path left = home.write("history.tmp-0123456789ab", "set a 1\n");
  const Path other = home.write("history.notes", "mine\n");
  EXPECT_TRUE(HistoryFile(path).cutBack());
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(readFile(path), "set a 1\n");
}

// A console that leaves in the middle of a cut-back, on a signal, takes its temporary file with
// it, whenever the signal comes; the file holds the old lines or the new, each whole.
TEST(HistoryFile, AConsoleLeavingDuringACutBackLeavesNoTemporary) {
  const support::TempDir home;
  const auto lines = numbered("set a", static_cast<int>(kHistoryLines) + 20'000);
  const std::string before = asFile(lines);
  const std::string after = asFile(std::vector<std::string>(
      lines.end() - static_cast<std::ptrdiff_t>(kHistoryLines), lines.end()));
  for (const int micros : {0, 200, 1'000, 3'000, 10'000, 30'000}) {
    SCOPED_TRACE(micros);
    const Path path = home.write("history", before);
    const HistoryFile file(path);
    std::jthread cutting([&file] {
      try {
        file.cutBack();
      } catch (const std::system_error&) {
        // Given up: the console is leaving.
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
    file.abandon();
    cutting.join();
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
      EXPECT_EQ(entry.path().filename(), "history");
    }
    const std::string now = readFile(path);
    EXPECT_TRUE(now == before || now == after);
    // Nor does a later cut-back write one.
    home.write("history", before);
    EXPECT_THROW(file.cutBack(), std::system_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(History, LinesTypedWhileAnotherConsoleHoldsTheLockGoInWhenItFrees) {
  const support::TempDir home;
  const Path path = home.write("history", "set a 1\n");
  support::TestLoop loop{support::Quiet{}};
  History history(loop.executor(), path);
  EXPECT_THAT(loop.run(history.load()), ElementsAre("set a 1"));
  HeldLock held(path);
  EXPECT_TRUE(history.add("set b 2"));
  loop.runFor(5s);
  EXPECT_TRUE(history.add("set c 3"));
  loop.runFor(5s);
  EXPECT_EQ(readFile(path), "set a 1\n");
  // The other console's cut-back replaces the file: the lines go to the new one, not the old.
  held.renameAndRelease(path, "set z 9\n");
  loop.runFor(5s);
  EXPECT_EQ(readFile(path), "set z 9\nset b 2\nset c 3\n");
  EXPECT_TRUE(history.add("set d 4"));
  history.close();
  EXPECT_EQ(readFile(path), "set z 9\nset b 2\nset c 3\nset d 4\n");
}

}  // namespace
}  // namespace tessaline::console
