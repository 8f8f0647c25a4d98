// The real tessaline program over pipes, with its standard streams closed, full or endless: the
// results of a script are its contract on standard output, standard error never ends it, and
// what it holds stays bounded whatever it is fed.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What a standard stream of the program is: `gone` is a pipe whose reader has gone.
enum class Stream { pipe, closed, full, gone };

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
  // The most memory it held, in KiB.
  long maxRss = 0;
};

struct Run {
  std::vector<std::string> arguments = {"--json"};
  // Words that run the program in their place: "$0" is the program, "$@" its arguments.
  std::vector<std::string> within;
  // Fed to standard input in chunks, so that the test holds no more of it than the program
  // should; nothing for a closed standard input.
  std::optional<std::function<bool(std::string& chunk)>> input;
  Stream out = Stream::pipe;
  Stream err = Stream::pipe;
};

std::function<bool(std::string&)> inputOf(std::string text) {
  return [text = std::move(text), done = false](std::string& chunk) mutable {
    if (done) return false;
    chunk = text;
    done = true;
    return true;
  };
}

void drainInto(int descriptor, std::string& text) {
  char chunk[65536];
  ssize_t got = 0;
  while ((got = ::read(descriptor, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(descriptor);
}

Ran runConsole(const TempDir& home, const Run& run) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (run.input) {
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  }
  const auto direct = [&](Stream stream, int number, int(&ends)[2]) {
    switch (stream) {
      case Stream::pipe:
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], number);
        break;
      case Stream::closed:
        posix_spawn_file_actions_addclose(&actions, number);
        break;
      case Stream::full:
        posix_spawn_file_actions_addopen(&actions, number, "/dev/full", O_WRONLY, 0);
        break;
      case Stream::gone:
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], number);
        ::close(std::exchange(ends[0], -1));
        break;
    }
  };
  direct(run.out, STDOUT_FILENO, out);
  direct(run.err, STDERR_FILENO, err);

  std::vector<std::string> words = run.within;
  words.push_back(TESSALINE_PROGRAM);
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                       "HOME=" + home.path().string()};
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  for (const int end : {in[0], out[1], err[1]}) {
    if (end >= 0) ::close(end);
  }
  Ran ran;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << TESSALINE_PROGRAM;
    return ran;
  }
  std::jthread feeding;
  if (run.input) {
    feeding = std::jthread([next = *run.input, to = in[1]]() mutable {
      std::string chunk;
      while (next(chunk)) {
        std::string_view rest = chunk;
        while (!rest.empty()) {
          const ssize_t put = ::write(to, rest.data(), rest.size());
          if (put <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(put));
        }
        if (!rest.empty()) break;
      }
      ::close(to);
    });
  }
  std::jthread errors;
  if (err[0] >= 0) errors = std::jthread([&] { drainInto(err[0], ran.err); });
  if (out[0] >= 0) drainInto(out[0], ran.out);
  if (errors.joinable()) errors.join();
  int raw = 0;
  rusage usage{};
  ::wait4(pid, &raw, 0, &usage);
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  ran.maxRss = usage.ru_maxrss;
  return ran;
}

constexpr std::string_view kResult = R"({"result": {"key": "a", "value": "b")";

TEST(Streams, AClosedOrFullStandardErrorEndsNothing) {
  const TempDir home;
  for (const Stream err : {Stream::closed, Stream::full, Stream::gone}) {
    SCOPED_TRACE(static_cast<int>(err));
    const Ran ran = runConsole(home, {.input = inputOf("set a b\n"), .err = err});
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.out, HasSubstr(kResult));
  }
  // A console that cannot start says so with status 1, whether or not it can be heard.
  const TempDir elsewhere;
  elsewhere.write(".tessaline", "a file");
  for (const Stream err : {Stream::pipe, Stream::full}) {
    const Ran ran =
        runConsole(elsewhere, {.arguments = {}, .input = inputOf("set a b\n"), .err = err});
    EXPECT_EQ(ran.status, 1) << ran.err;
  }
}

TEST(Streams, AResultThatCannotBeWrittenEndsTheRunAndSaysSo) {
  const TempDir home;
  for (const bool json : {true, false}) {
    for (const Stream out : {Stream::full, Stream::closed}) {
      SCOPED_TRACE(fmt::format("json {} stream {}", json, static_cast<int>(out)));
      const Ran ran = runConsole(home, {.arguments = json ? std::vector<std::string>{"--json"}
                                                          : std::vector<std::string>{},
                                        .input = inputOf("set a b\nset c d\n"),
                                        .out = out});
      EXPECT_NE(ran.status, 0);
      EXPECT_THAT(ran.err, HasSubstr("Results can no longer be written to standard output"));
      // No more lines are taken after it.
      EXPECT_THAT(ran.err, Not(HasSubstr("'key': 'c'")));
    }
  }
}

TEST(Streams, HelpOrAVersionThatCannotBeWrittenFails) {
  const TempDir home;
  for (const std::string_view option : {"--help", "--version"}) {
    for (const Stream out : {Stream::pipe, Stream::full, Stream::closed}) {
      SCOPED_TRACE(fmt::format("{} stream {}", option, static_cast<int>(out)));
      const Ran ran = runConsole(home, {.arguments = {std::string(option)}, .out = out});
      EXPECT_EQ(ran.status, out == Stream::pipe ? 0 : 1);
      if (out == Stream::pipe) {
        EXPECT_THAT(ran.out, HasSubstr("tessaline"));
      } else {
        EXPECT_THAT(ran.err, HasSubstr("standard output cannot be written"));
      }
    }
  }
}

TEST(Streams, AClosedStandardInputIsAnEmptyOne) {
  const TempDir home;
  const Ran ran = runConsole(home, {});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "");
}

TEST(Streams, LinesEndAtALineFeedACarriageReturnOrBoth) {
  const TempDir home;
  const Ran ran = runConsole(home, {.input = inputOf("set a 1\rset b 2\r\nset c 3\n\rset d 4")});
  EXPECT_EQ(ran.status, 0);
  for (const std::string_view key : {"a", "b", "c", "d"}) {
    EXPECT_THAT(ran.out, HasSubstr(fmt::format(R"({{"result": {{"key": "{}")", key)));
  }
  // The empty line between a line feed and a carriage return runs nothing and says nothing.
  EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 4) << ran.out;
}

TEST(Streams, AnEndlessLineIsRefusedAsItComesAndNeverHeld) {
  const TempDir home;
  // Far more than the console may hold: one that kept the line whole would hold all of it.
  constexpr int kMebibytes = 160;
  constexpr long kMostKibibytes = 100 << 10;
  int chunks = 0;
  const auto input = [&chunks](std::string& chunk) {
    if (chunks > kMebibytes) return false;
    chunk = chunks < kMebibytes ? std::string(std::size_t{1} << 20, 'x') : "\nset a b\n";
    ++chunks;
    return true;
  };
  const Ran ran = runConsole(home, {.input = input});
  EXPECT_EQ(ran.status, 0);
  EXPECT_THAT(ran.out,
              testing::StartsWith(R"({"failure": "Line refused: longer than 1,048,576 bytes)"));
  EXPECT_THAT(ran.out, HasSubstr(kResult));
  // A sanitizer holds what is freed for a while, and much besides: there only the refusal counts.
  if (!sanitizedBuild()) EXPECT_LT(ran.maxRss, kMostKibibytes);
}

// A home that cannot be written costs what the cache would have saved, and no more: the
// console goes on from the gateway. The home is made read-only, or a small disk that is full, in
// a mount namespace of the program's own.
TEST(Home, AReadOnlyOrFullHomeStillQuotes) {
  {
    const TempDir probe;
    if (runConsole(probe, {.within = {"unshare", "-rm", "true"}}).status != 0) {
      GTEST_SKIP() << "no mount namespace of our own";
    }
  }
  const std::string readOnly =
      R"(mount --bind "$HOME" "$HOME" && mount -o remount,bind,ro "$HOME" && exec "$0" "$@")";
  const std::string full =
      R"(mount -t tmpfs -o size=256k tmpfs "$HOME" && { [ ! -e "$HOME.seed" ] || cp -a "$HOME.seed/." "$HOME"; } && )"
      R"({ head -c 1M /dev/zero > "$HOME/filler" 2>/dev/null; exec "$0" "$@"; })";
  struct Case {
    std::string name;
    std::string script;
    // The cache is there from an earlier run.
    bool used;
    // What `add` gives: the quote table it keeps for the next start is its own write.
    std::string_view added;
  };
  const Case cases[] = {
      {"read-only", readOnly, false, R"({"result": {"added": ["QQQ"])"},
      {"read-only, used", readOnly, true, R"({"result": {"added": ["QQQ"])"},
      {"full", full, false, R"({"result": {"added": ["QQQ"])"},
      {"full, used", full, true, R"({"failure": "database or disk is full"})"},
  };
  for (const auto& [name, script, used, added] : cases) {
    SCOPED_TRACE(name);
    const TempDir home;
    if (used) {
      ASSERT_EQ(runConsole(home, {.input = inputOf("add SPY\n")}).status, 0);
      // A full disk is mounted over the home: what the earlier run left is copied onto it.
      std::filesystem::copy(home.path(), Path(home.path().string() + ".seed"),
                            std::filesystem::copy_options::recursive);
    }
    const Ran ran = runConsole(home, {.within = {"unshare", "-rm", "sh", "-c", script},
                                      .input = inputOf("quote SPY\nadd QQQ\n")});
    if (used) std::filesystem::remove_all(home.path().string() + ".seed");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_THAT(ran.out, HasSubstr(R"({"result": {"symbols": ["SPY"], "count": 1)")) << ran.err;
    EXPECT_THAT(ran.out, HasSubstr(added)) << ran.err;
    int warnings = 0;
    for (const std::string& line : split(ran.err, "\n")) {
      warnings +=
          line.find("WARNING") != std::string::npos && line.find("cache") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1) << ran.err;
  }
}

}  // namespace
}  // namespace support
