// The real tessaline program over pipes, with its standard streams closed, full or endless: the
// results of a script are its contract on standard output, standard error never ends it, and
// what it holds stays bounded whatever it is fed.
#include <SQLiteCpp/SQLiteCpp.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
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
  // When the signal of the run was sent, and when the program was seen to end.
  std::chrono::steady_clock::time_point signalled, ended;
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
  // Settings of the environment over the sandbox's, such as "HOME=/dev/null".
  std::vector<std::string> environment;
  // Sent to the program once its standard output holds `after`.
  struct Signal {
    int number = 0;
    std::string after;
  };
  std::optional<Signal> signal;
};

std::function<bool(std::string&)> inputOf(std::string text) {
  return [text = std::move(text), done = false](std::string& chunk) mutable {
    if (done) return false;
    chunk = text;
    done = true;
    return true;
  };
}

void drainInto(int descriptor, std::string& text,
               const std::function<void(const std::string&)>& read = {}) {
  char chunk[65536];
  ssize_t got = 0;
  while ((got = ::read(descriptor, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
    if (read) read(text);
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
  for (const std::string& setting : run.environment) {
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(settings, [&](const std::string& old) { return old.starts_with(name); });
    settings.push_back(setting);
  }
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
  bool signalled = false;
  const auto read = [&](const std::string& text) {
    if (!run.signal || signalled || text.find(run.signal->after) == std::string::npos) return;
    signalled = true;
    // The next line has begun by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ran.signalled = std::chrono::steady_clock::now();
    ::kill(pid, run.signal->number);
  };
  if (out[0] >= 0) drainInto(out[0], ran.out, read);
  if (errors.joinable()) errors.join();
  int raw = 0;
  rusage usage{};
  ::wait4(pid, &raw, 0, &usage);
  ran.ended = std::chrono::steady_clock::now();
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
  const Path scenario = elsewhere.write("bad.yaml", "seed: [");
  for (const Stream err : {Stream::pipe, Stream::full}) {
    const Ran ran = runConsole(elsewhere, {.arguments = {"--scenario", scenario.string()},
                                           .input = inputOf("set a b\n"),
                                           .err = err});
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
      // The earlier run closed its cache, and SQLite cannot open it again without room for its
      // -wal and -shm: it is read as it stands, and the run goes on in memory.
      {"full, used", full, true, R"({"result": {"added": ["QQQ"])"},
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
    // The quote table of the earlier run comes back all the same.
    if (used) EXPECT_THAT(ran.err, HasSubstr("Restored 1 quote from snapshot"));
    int warnings = 0;
    for (const std::string& line : split(ran.err, "\n")) {
      warnings +=
          line.find("WARNING") != std::string::npos && line.find("cache") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1) << ran.err;
  }
}

int cacheWarnings(const std::string& err) {
  int warnings = 0;
  for (const std::string& line : split(err, "\n")) {
    warnings +=
        line.find("WARNING") != std::string::npos && line.find("cache") != std::string::npos;
  }
  return warnings;
}

constexpr std::string_view kSpyQuote = R"({"result": {"symbols": ["SPY"], "count": 1)";

// Every home that cannot be written, whatever its shape, starts on a cache in memory, says so in
// one warning and answers; nothing is made where a link points.
TEST(Home, EveryHomeThatCannotBeWrittenStartsAndAnswers) {
  struct Case {
    std::string name;
    // Prepares the sandbox; gives the settings of the environment.
    std::function<std::vector<std::string>(const TempDir&)> prepare;
    std::vector<std::string> within;
  };
  const auto link = [](const Path& target, const Path& name) {
    EXPECT_EQ(::symlink(target.c_str(), name.c_str()), 0);
  };
  // An account of a user namespace's own, which the password file does not know.
  const std::vector<std::string> stranger = {
      "unshare", "--user", "--map-user=54321", "--map-group=54321", "env", "-u", "HOME"};
  const Case cases[] = {
      {"HOME is /dev/null",
       [](const TempDir&) { return std::vector<std::string>{"HOME=/dev/null"}; }},
      {"HOME is a file",
       [](const TempDir& home) {
         return std::vector<std::string>{"HOME=" + home.write("file", "x").string()};
       }},
      {"~/.tessaline is a file",
       [](const TempDir& home) {
         home.write(".tessaline", "x");
         return std::vector<std::string>{};
       }},
      {"~/.tessaline is a dangling link",
       [&](const TempDir& home) {
         link(home / "nowhere", home / ".tessaline");
         return std::vector<std::string>{};
       }},
      {"~/.tessaline is a loop",
       [&](const TempDir& home) {
         link(home / ".tessaline", home / ".tessaline");
         return std::vector<std::string>{};
       }},
      {"no HOME and no account entry", [](const TempDir&) { return std::vector<std::string>{}; },
       stranger},
  };
  for (const auto& [name, prepare, within] : cases) {
    SCOPED_TRACE(name);
    const TempDir home;
    if (!within.empty() &&
        runConsole(home, {.within = {"unshare", "--user", "--map-user=54321", "true"}}).status !=
            0) {
      continue;  // no user namespace of our own here
    }
    const auto environment = prepare(home);
    const Ran ran = runConsole(
        home, {.within = within, .input = inputOf("quote SPY\n"), .environment = environment});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_THAT(ran.out, HasSubstr(kSpyQuote)) << ran.err;
    EXPECT_EQ(cacheWarnings(ran.err), 1) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(home / "nowhere"));
  }
}

// A cache that cannot be used costs what it would have saved, and is never taken for the
// gateway: a link is not followed, a file that is no cache of ours is set aside, and a cache
// that another process holds is kept in memory for the run.
TEST(Home, ACacheThatCannotBeUsedIsSetAsideNotFatal) {
  struct Case {
    std::string name;
    std::function<void(const Path& cache)> prepare;
  };
  std::unique_ptr<SQLite::Database> holder;
  const auto sqlite = [](const Path& file, const std::string& statements) {
    SQLite::Database(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec(statements);
  };
  const Case cases[] = {
      {"a link to another database",
       [&](const Path& cache) {
         const Path other = cache.parent_path() / "mine.sqlite";
         sqlite(other, "CREATE TABLE notes (text TEXT)");
         EXPECT_EQ(::symlink(other.c_str(), cache.c_str()), 0);
       }},
      {"random bytes",
       [](const Path& cache) {
         std::string bytes(100'000, '\0');
         for (std::size_t n = 0; n < bytes.size(); ++n)
           bytes[n] = static_cast<char>(n * 7919 % 251);
         writeFileAtomically(cache, bytes);
       }},
      {"a table of three columns",
       [&](const Path& cache) {
         sqlite(cache, "CREATE TABLE cache (section TEXT, name TEXT, value TEXT)");
       }},
      {"held by another process's write",
       [&](const Path& cache) {
         sqlite(cache,
                "PRAGMA journal_mode=WAL; CREATE TABLE cache (section TEXT NOT NULL, name TEXT NOT "
                "NULL, kind TEXT NOT NULL, value TEXT NOT NULL, expires REAL, PRIMARY KEY "
                "(section, name))");
         holder = std::make_unique<SQLite::Database>(cache.string(), SQLite::OPEN_READWRITE);
         holder->exec("BEGIN IMMEDIATE; DELETE FROM cache");
       }},
  };
  for (const auto& [name, prepare] : cases) {
    SCOPED_TRACE(name);
    const TempDir home;
    createPrivateDirectories(home / ".tessaline");
    const Path cache = home / ".tessaline" / "sim-cache.sqlite";
    prepare(cache);
    const Path other = home / ".tessaline" / "mine.sqlite";
    const std::string before = std::filesystem::exists(other) ? readFile(other) : "";
    const Ran ran = runConsole(home, {.input = inputOf("quote SPY\nadd QQQ\npositions\n")});
    holder.reset();
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_THAT(ran.out, HasSubstr(kSpyQuote)) << ran.err;
    EXPECT_EQ(split(ran.out, "{\"result\"").size(), 4u) << ran.out;
    EXPECT_THAT(ran.err, Not(HasSubstr("Could not connect")));
    EXPECT_EQ(cacheWarnings(ran.err), 1) << ran.err;
    if (!before.empty()) {
      EXPECT_TRUE(readFile(other) == before);
      EXPECT_FALSE(std::filesystem::exists(Path(other).concat("-wal")));
    }
  }
}

// A console that leaves folds SQLite's log into the cache and takes it and the -shm away.
TEST(Home, ALeavingConsoleLeavesNoCacheLog) {
  const TempDir home;
  const Ran ran = runConsole(home, {.input = inputOf("add SPY\n")});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(std::filesystem::exists(home / ".tessaline" / "sim-cache.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(home / ".tessaline" / "sim-cache.sqlite-wal"));
  EXPECT_FALSE(std::filesystem::exists(home / ".tessaline" / "sim-cache.sqlite-shm"));
  // The next run opens it as it stands.
  const Ran again = runConsole(home, {.input = inputOf("quote SPY\n")});
  EXPECT_EQ(cacheWarnings(again.err), 0) << again.err;
}

// A socket that takes connections and never answers: a service that hangs.
class SilentService {
 public:
  SilentService() {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(descriptor_, 16), 0);
    EXPECT_EQ(::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentService() { ::close(descriptor_); }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  int descriptor_ = -1;
  int port_ = 0;
};

// SIGTERM or SIGHUP while a line waits on a service: that line is answered with a failure that
// names the signal, and the console leaves within a second, with nothing of its cache left open.
TEST(Signals, AnEndAnswersTheLineThatRuns) {
  const SilentService yahoo;
  for (const int number : {SIGTERM, SIGHUP}) {
    const std::string name = number == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(name);
    const TempDir home;
    const Ran ran = runConsole(home, {.input = inputOf("quote SPY\nnews AAPL\nquote QQQ\n"),
                                      .environment = {"TESSALINE_YAHOO_URL=" + yahoo.url()},
                                      .signal = Run::Signal{number, std::string(kSpyQuote)}});
    EXPECT_EQ(ran.status, 128 + number) << ran.err;
    EXPECT_THAT(ran.out,
                HasSubstr(fmt::format(
                    R"({{"failure": "Not finished: the console was ended by {}"}})", name)))
        << ran.out << ran.err;
    EXPECT_LT(ran.ended - ran.signalled, std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(home / ".tessaline" / "sim-cache.sqlite-wal"));
    EXPECT_FALSE(std::filesystem::exists(home / ".tessaline" / "sim-cache.sqlite-shm"));
  }
}

}  // namespace
}  // namespace support
