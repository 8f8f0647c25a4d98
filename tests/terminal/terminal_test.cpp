// The real tessaline program at a real terminal, as a trader meets it: long and pasted lines,
// other scripts, resizes, Ctrl-Z and fg, every way of leaving, terminals that cannot address
// their cursor, and the history file. A pane of tmux is the terminal; its screen and cursor
// are read back.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <thread>

#include "base/files.h"
#include "base/number.h"
#include "base/text.h"
#include "support/simulator.h"
#include "terminal/tmux.h"

namespace support {
namespace {

constexpr int kColumns = 100;
constexpr int kRows = 30;
constexpr std::size_t kLongestLine = std::size_t{1} << 20;

/// The console in a clean environment: its own home, `settings` (variables' settings, the locale
/// among them) and `term` (none: unset).
std::string consoleCommand(const Path& home, const std::optional<std::string>& term = "screen",
                           const std::string& settings = "LANG=C.UTF-8") {
  std::string command =
      fmt::format("exec env -i PATH=/usr/bin:/bin HOME={} {}", shellQuote(home.string()), settings);
  if (term) command += " TERM=" + shellQuote(*term);
  return command + " " + shellQuote(TESSALINE_PROGRAM);
}

std::string joined(const std::vector<std::string>& rows) { return join(rows, "\n"); }

/// The keys that send `bytes` as they stand, for Tmux::keys().
std::vector<std::string> rawKeys(std::string_view bytes) {
  std::vector<std::string> keys = {"-H"};
  for (const char c : bytes) keys.push_back(fmt::format("{:02x}", static_cast<unsigned char>(c)));
  return keys;
}

std::size_t countOf(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++found;
  }
  return found;
}

class Terminal : public ::testing::Test {
 protected:
  /// Starts the console in a pane of its own and waits for its first prompt.
  void start(const std::string& settings = "LANG=C.UTF-8", int rows = kRows) {
    pane_.emplace(consoleCommand(home_.path(), "screen", settings), kColumns, rows);
    ASSERT_TRUE(waitForPrompt()) << joined(pane().screen());
  }

  Tmux& pane() { return *pane_; }

  bool waitForPrompt() {
    return Tmux::waitUntil([&] { return pane().cursorRow().starts_with("SIM>"); });
  }

  bool waitForScreen(std::string_view text) {
    return Tmux::waitUntil([&] { return joined(pane().screen()).find(text) != std::string::npos; });
  }

  void enter(std::string_view line) {
    pane().type(line);
    pane().keys({"Enter"});
  }

  /// Runs a line and waits for the answer to show.
  void run(std::string_view line, std::string_view answer) {
    enter(line);
    ASSERT_TRUE(waitForScreen(answer)) << line << "\n" << joined(pane().screen());
  }

  /// Pastes forty `set` lines, keys named after `round`, and waits for the last one's answer.
  bool pasteFortySets(char round) {
    std::string lines;
    for (int line = 1; line <= 40; ++line) lines += fmt::format("set {0}{1} {1}\n", round, line);
    pane().paste(lines);
    return waitForScreen(fmt::format("'key': '{}40'", round));
  }

  bool waitForCursorRow(std::string_view row, int x) {
    return Tmux::waitUntil([&] { return pane().cursorRow() == row && pane().cursor().x == x; });
  }

  /// The toolbar's row of the first quote, or nothing.
  std::string quoteRow() {
    for (const auto& row : pane().screen()) {
      if (row.starts_with("  0 AAPL")) return row;
    }
    return {};
  }
  /// Whether the toolbar's prices move within three seconds: the loop goes on.
  bool quotesMove() {
    const std::string before = quoteRow();
    const auto began = std::chrono::steady_clock::now();
    bool moved = false;
    Tmux::waitUntil([&] {
      moved = moved || quoteRow() != before;
      return std::chrono::steady_clock::now() - began > std::chrono::seconds(3);
    });
    return moved;
  }

  /// The toolbar is drawn once, in its last rows, under a scrolling region that ends above it.
  bool toolbarAtTheFoot(int toolbarRows) {
    const auto rows = pane().screen();
    int drawn = 0;
    for (const auto& row : rows) drawn += row.starts_with("SIM connected") ? 1 : 0;
    return drawn == 1 && rows.size() == static_cast<std::size_t>(kRows) &&
           rows[kRows - toolbarRows].starts_with("SIM connected") &&
           pane().format("#{scroll_region_lower}") == std::to_string(kRows - toolbarRows - 1);
  }

  /// The prompt's row and column, and the toolbar at the foot: the screen is right. A terminal
  /// may tell of its last resize a little after it has made it, so this is waited for.
  void expectScreenRight(std::string_view row, int x, int toolbarRows) {
    EXPECT_TRUE(Tmux::waitUntil([&] {
      return pane().cursorRow() == row && pane().cursor().x == x && toolbarAtTheFoot(toolbarRows);
    })) << joined(pane().screen());
  }

  TempDir home_;
  std::optional<Tmux> pane_;
};

TEST_F(Terminal, LinesUpToAMebibyteAreReadWholeAndLongerOnesRefused) {
  start();
  struct Case {
    std::size_t length;
    bool bracketed;
  };
  const Case cases[] = {{1000, false},        {10'000, false},           {kLongestLine, false},
                        {kLongestLine, true}, {kLongestLine + 1, false}, {kLongestLine + 1, true},
                        {10'000, true}};
  int at = 0;
  for (const auto& [length, bracketed] : cases) {
    SCOPED_TRACE(fmt::format("{} characters, {}", length, bracketed ? "bracketed" : "plain"));
    // Blanks first: the command at its end runs only if the line is read to its end.
    const std::string command = fmt::format("set k{} {}", at, length);
    pane().paste(std::string(length - command.size(), ' ') + command, bracketed);
    pane().keys({"Enter"});
    EXPECT_TRUE(waitForScreen(length <= kLongestLine
                                  ? fmt::format("'key': 'k{}', 'value': '{}'", at, length)
                                  : std::string("Line refused: longer than 1,048,576 bytes")))
        << joined(pane().screen());
    // The console answers afterwards.
    run(fmt::format("set after{} yes", at), fmt::format("'key': 'after{}'", at));
    ++at;
  }
  run("set k4", "'key': 'k4', 'value': None");
}

TEST_F(Terminal, OtherScriptsAreKeptAndEditedByCharacter) {
  // The locale comes from the environment; where it names none, UTF-8 all the same.
  for (const std::string locale : {"LC_ALL=C.UTF-8", "LC_CTYPE=C.UTF-8", "LANG=C", "LC_ALL=POSIX",
                                   "LANG=xx_XX.UTF-8", "LANG=C.UTF-8"}) {
    SCOPED_TRACE(locale);
    start(locale);
    run("set u ä日本😀 café", "'key': 'u', 'value': 'ä日本😀'");
    // Wide characters take two columns and go in one step.
    pane().type("set w 日本X");
    ASSERT_TRUE(waitForCursorRow("SIM> set w 日本X", 16)) << joined(pane().screen());
    pane().keys({"Left"});
    ASSERT_TRUE(waitForCursorRow("SIM> set w 日本X", 15));
    pane().keys({"BSpace"});
    ASSERT_TRUE(waitForCursorRow("SIM> set w 日X", 13)) << joined(pane().screen());
    pane().keys({"Enter"});
    EXPECT_TRUE(waitForScreen("'key': 'w', 'value': '日X'")) << joined(pane().screen());
  }

  // Ctrl-C leaves the line with its ^C and starts a fresh one under it.
  pane().type("abc");
  ASSERT_TRUE(waitForCursorRow("SIM> abc", 8));
  pane().keys({"C-c"});
  ASSERT_TRUE(waitForCursorRow("SIM>", 5));
  const auto rows = pane().screen();
  EXPECT_EQ(rows[static_cast<std::size_t>(pane().cursor().y - 1)], "SIM> abc^C");
}

// However far readline is into a line, a search or a key's sequence, Ctrl-C drops it and the
// next line is read afresh.
TEST_F(Terminal, CtrlCDropsTheLineInEveryStateOfTheEditor) {
  const Path inputrc = home_.write("inputrc", "set editing-mode vi\n");
  struct Case {
    std::string name;
    // Typed, then the keys by name.
    std::string typed;
    std::vector<std::string> keys;
    std::string shown;
  };
  const Case emacs[] = {
      {"a line half typed", "set h", {}, "SIM> set h"},
      {"a search open", "", {"C-r", "n", "e", "e"}, "(reverse-i-search)`nee': set needle 1"},
      {"Escape alone", "set h", {"Escape"}, "SIM> set h"},
  };
  const Case vi[] = {
      {"vi's command mode", "set h", {"Escape"}, "SIM> set h"},
      {"vi's f waiting", "set h", {"Escape", "f"}, "SIM> set h"},
  };
  for (const bool viMode : {false, true}) {
    start(viMode ? "LANG=C.UTF-8 INPUTRC=" + shellQuote(inputrc.string()) : "LANG=C.UTF-8");
    run("set needle 1", "'key': 'needle'");
    int round = 0;
    for (const auto& [name, typed, keys, shown] : viMode ? std::span<const Case>(vi) : emacs) {
      SCOPED_TRACE(name);
      if (!typed.empty()) pane().type(typed);
      if (!keys.empty()) pane().keys(keys);
      ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == shown; }))
          << joined(pane().screen());
      pane().keys({"C-c"});
      ASSERT_TRUE(waitForCursorRow("SIM>", 5)) << joined(pane().screen());
      // Typed after the key, the line is read from its start, in the mode a line starts in.
      run(fmt::format("set after{} {}", round, round),
          fmt::format("'key': 'after{}', 'value': '{}'", round, round));
      ++round;
    }
  }

  // A picker's answer half typed: the command stops, and no fresh picker line is drawn first.
  run("buy AAPL 10 LMT @ 200.00", "Order 1 submitted");
  run("cancel", "Orders to Cancel");
  pane().type("1");
  ASSERT_TRUE(waitForCursorRow("> 1", 3)) << joined(pane().screen());
  pane().keys({"C-c"});
  ASSERT_TRUE(waitForScreen("cancel: Interrupted")) << joined(pane().screen());
  ASSERT_TRUE(waitForCursorRow("SIM>", 5)) << joined(pane().screen());
  const auto rows = pane().screen();
  const auto at = std::find(rows.begin(), rows.end(), "> 1^C");
  ASSERT_NE(at, rows.end()) << joined(rows);
  EXPECT_NE(at[1].find("cancel: Interrupted"), std::string::npos) << joined(rows);
}

TEST_F(Terminal, AResizeStormWhileTypingLeavesThePromptAtTheCursor) {
  start();
  run("add AAPL MSFT", "'added': ['AAPL', 'MSFT']");
  pane().type("quo");
  ASSERT_TRUE(waitForCursorRow("SIM> quo", 8));
  // Height, width and both, as fast as tmux can.
  for (int at = 0; at < 200; ++at) {
    const int columns = at % 3 == 1 ? kColumns : 40 + (at * 37) % 100;
    const int rows = at % 3 == 2 ? kRows : 12 + (at * 13) % 30;
    pane().resize(columns, rows);
  }
  pane().resize(kColumns, kRows);
  pane().type("te AAPL");
  expectScreenRight("SIM> quote AAPL", 15, 2);
}

TEST_F(Terminal, OutputAndAGrowingToolbarWhileAWrappedLineIsTypedLeaveNoCopyOfIt) {
  start();
  // A command that logs and adds a row to the toolbar a few seconds on, in the console's zone.
  const std::string when(trim(runProgram(
      {"env", "TZ=America/New_York", "date", "-d", "+3 seconds", "+%Y-%m-%d %H:%M:%S"})));
  run(fmt::format("plan-put later \"{}\" \"add MSFT\"", when), "command is scheduled");
  const std::string typed = "set long " + std::string(250, 'z');
  pane().type(typed);
  ASSERT_TRUE(waitForScreen("Removed scheduled event")) << joined(pane().screen());
  pane().type("!");
  // The line stands once, whole, at the cursor, after the log lines, above the grown toolbar.
  ASSERT_TRUE(Tmux::waitUntil([&] {
    return pane().cursorRow().ends_with("zz!") && toolbarAtTheFoot(2);
  })) << joined(pane().screen());
  const std::string screen = joined(pane().screen());
  EXPECT_EQ(screen.find("SIM> set long"), screen.rfind("SIM> set long")) << screen;
  EXPECT_LT(screen.find("Removed scheduled event"), screen.find("SIM> set long")) << screen;
  const auto rows = pane().screen();
  std::string drawn;
  for (auto row = rows.begin(); row != rows.end() && drawn.size() < typed.size() + 6; ++row) {
    if (!drawn.empty() || row->starts_with("SIM> set long")) drawn += *row;
  }
  EXPECT_EQ(drawn, "SIM> " + typed + "!");
}

TEST_F(Terminal, EveryPastedLineIsDrawnAfterItsPrompt) {
  start();
  for (const bool bracketed : {false, true}) {
    SCOPED_TRACE(bracketed ? "bracketed" : "plain");
    const std::string round = bracketed ? "b" : "p";
    pane().paste(fmt::format("set {0}1 1\nset {0}2 2\n", round), bracketed);
    ASSERT_TRUE(waitForScreen(fmt::format("'key': '{}2'", round))) << joined(pane().screen());
    pane().paste(fmt::format("set {}3 3\n", round), bracketed);
    ASSERT_TRUE(waitForScreen(fmt::format("'key': '{}3'", round))) << joined(pane().screen());
    const std::string all = pane().everything();
    for (int line = 1; line <= 3; ++line) {
      EXPECT_NE(all.find(fmt::format("SIM> set {0}{1} {1}\n{{'key': '{0}{1}'", round, line)),
                std::string::npos)
          << all;
    }
  }
}

TEST_F(Terminal, APasteWhoseEndMarkNeverComesStopsNothing) {
  start();
  run("add AAPL", "'added': ['AAPL']");
  const std::vector<std::string> startMark = {"-H", "1b", "5b", "32", "30", "30", "7e"};

  pane().keys(startMark);
  EXPECT_TRUE(quotesMove());
  run("set s1 1", "'key': 's1', 'value': '1'");

  // A line of it runs as it comes; what follows its last line end waits on the line once the
  // paste is taken as ended, and the keys after it are typed.
  pane().keys(startMark);
  pane().type("set s2 2");
  pane().keys({"Enter"});
  pane().type("set s3");
  EXPECT_TRUE(waitForScreen("'key': 's2', 'value': '2'")) << joined(pane().screen());
  EXPECT_TRUE(quotesMove());
  EXPECT_TRUE(waitForCursorRow("SIM> set s3", 11)) << joined(pane().screen());
  run(" 3", "'key': 's3', 'value': '3'");

  // An end mark that comes after its paste was taken as ended is no key.
  pane().keys(startMark);
  pane().type("set s4 e");
  ASSERT_TRUE(waitForCursorRow("SIM> set s4 e", 13)) << joined(pane().screen());
  pane().keys({"-H", "1b", "5b", "32", "30", "31", "7e"});
  run("X", "'key': 's4', 'value': 'eX'");
}

TEST_F(Terminal, CtrlCDuringAPasteDropsWhatOfItHasNotRun) {
  start();
  run("add AAPL", "'added': ['AAPL']");
  struct Case {
    std::string name;
    std::string bytes;
    // The first line runs for a while: Ctrl-C comes while it runs, otherwise at the prompt
    // after it.
    bool running;
    std::string told;
    // Typed key by key after the paste, before Ctrl-C.
    std::string typed = {};
    // The paste has lost its end mark: Ctrl-C is the key when it comes on its own after the
    // paste has stopped, so Enter waits for it to act; elsewhere the two come together.
    bool endLost = false;
  };
  const std::string start = "\033[200~";
  const std::string end = "\033[201~";
  const std::string sets = "set s2 2\rset s3 3\rset s4 4\rset s5 5\rset s6 6\r";
  const Case cases[] = {
      // The end mark never comes, and the last line has no end: a terminal that dropped the rest
      // at the key, or a paste cut short.
      {"unfinished line", start + "depth AAPL 30\rbuy AAPL 100 LMT @ 1", true,
       "Dropped 1 pasted line that had not run", "", true},
      {"unfinished line at the prompt", start + "set p1 1\rbuy AAPL 100 LMT @ 1", false,
       "Dropped 1 pasted line that had not run", "", true},
      {"unmarked, cut before its last word", "depth AAPL 30\rbuy AAPL 100 LMT @ 1.00", true,
       "Dropped 1 pasted line that had not run"},
      // A line that began in the burst holding an earlier line's end came with it, however
      // the terminal split the rest of it.
      {"unmarked, its last line split off", "depth AAPL 30\rbuy AAPL 100 LMT", true,
       "Dropped 1 pasted line that had not run", " @ 1.00"},
      {"six lines", start + "depth AAPL 30\r" + sets + end, true,
       "Dropped 5 pasted lines that had not run"},
      {"six unmarked lines", "depth AAPL 30\r" + sets, true,
       "Dropped 5 pasted lines that had not run"},
      // A line typed while a command runs comes without paste marks, and is no paste.
      {"a line typed behind it", start + "depth AAPL 30\r" + end, true,
       "Dropped 1 typed line that had not run", "set sk 1\r"},
      {"six lines and a typed one", start + "depth AAPL 30\r" + sets + end, true,
       "Dropped 5 pasted lines and 1 typed line that had not run", "set sk 1\r"},
      {"an unmarked line and a typed one", "depth AAPL 30\rset s2 2\r", true,
       "Dropped 1 pasted line and 1 typed line that had not run", "set sk 1\r"},
  };
  int round = 0;
  for (const auto& [name, bytes, running, told, typed, endLost] : cases) {
    SCOPED_TRACE(name);
    const std::string first = running ? "SIM> depth AAPL 30\n" : "'key': 'p1'";
    const std::size_t firstBefore = countOf(pane().everything(), first);
    const std::size_t toldBefore = countOf(pane().everything(), told);
    // Sent at once, as a terminal pastes: the console reads it all before the first line runs.
    pane().keys(rawKeys(bytes));
    ASSERT_TRUE(Tmux::waitUntil([&] { return countOf(pane().everything(), first) > firstBefore; }))
        << joined(pane().screen());
    for (const char key : typed) {
      pane().keys(rawKeys(std::string(1, key)));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pane().keys({"C-c"});
    if (endLost) {
      EXPECT_TRUE(Tmux::waitUntil([&] { return countOf(pane().everything(), told) > toldBefore; }))
          << joined(pane().screen());
    }
    pane().keys({"Enter"});
    EXPECT_TRUE(Tmux::waitUntil([&] { return countOf(pane().everything(), told) > toldBefore; }))
        << joined(pane().screen());
    // The prompt is empty, and what is typed after runs as typed.
    ASSERT_TRUE(waitForCursorRow("SIM>", 5)) << joined(pane().screen());
    run(fmt::format("set typed{} yes", round), fmt::format("'key': 'typed{}'", round));
    const std::string all = pane().everything();
    EXPECT_EQ(all.find("Placing order"), std::string::npos) << all;
    EXPECT_EQ(all.find("'key': 's"), std::string::npos) << all;
    EXPECT_EQ(countOf(all, told), toldBefore + 1) << all;
    ++round;
  }

  // A paste longer than a terminal holds unread: the key is not held back behind it.
  std::string lines = "depth AAPL 30\n";
  for (int line = 1; line <= 1000; ++line) lines += fmt::format("set k{0} {0}\n", line);
  const std::size_t before = countOf(pane().everything(), "SIM> depth AAPL 30\n");
  pane().paste(lines, true);
  ASSERT_TRUE(Tmux::waitUntil(
      [&] { return countOf(pane().everything(), "SIM> depth AAPL 30\n") > before; }));
  pane().keys({"C-c"});
  EXPECT_TRUE(waitForScreen("pasted lines that had not run")) << joined(pane().screen());
  run("set typed yes", "'key': 'typed'");
  EXPECT_EQ(pane().everything().find("'key': 'k"), std::string::npos);
}

// Each pasted buy returns once its order is taken, and the orders go out at the gateway's pace:
// Ctrl-C drops those still waiting beside the lines not yet run, shown Inactive and never sent,
// and the one line that counts the dropped lines counts them too.
TEST_F(Terminal, CtrlCDuringAPasteOfOrdersDropsThoseNotYetSent) {
  const SimulatorProgram simulator(TESSALINE_SIM_PROGRAM, home_ / "sim.txt");
  pane_.emplace(consoleCommand(home_.path()) + " --gateway " + simulator.address(), kColumns,
                kRows);
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow().starts_with("PAPER>"); }))
      << joined(pane().screen());
  constexpr std::size_t kOrders = 300;
  std::string lines;
  for (std::size_t quantity = 1; quantity <= kOrders; ++quantity) {
    lines += fmt::format("buy AAPL {} LMT @ 150.00\n", quantity);
  }
  pane().paste(lines, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::size_t before = simulator.requests().size();
  pane().keys({"C-c"});
  const std::regex told(
      R"(Dropped (?:(\d+) pasted lines? that had not run)?(?:, and )?(?:(\d+) orders? not yet sent)?)");
  std::smatch found;
  std::string all;
  ASSERT_TRUE(Tmux::waitUntil([&] {
    all = pane().everything();
    return std::regex_search(all, found, told) && found[0].length() > 8;
  })) << joined(pane().screen());
  const auto count = [&](int group) {
    return found[group].matched ? std::stoul(found[group].str()) : 0UL;
  };
  const std::size_t linesDropped = count(1);
  const std::size_t ordersDropped = count(2);
  // What was on the wire at the key arrives; nothing after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::size_t sent = simulator.requests().size();
  EXPECT_GT(ordersDropped, 0u) << all;
  EXPECT_LE(sent - before, 45u) << "more than a second's pace went after the key";
  // A buy that the key stopped as it ran placed nothing, and says so.
  const std::size_t interrupted = countOf(all, "buy: Interrupted");
  EXPECT_EQ(sent + ordersDropped + linesDropped + interrupted, kOrders) << all;
  run("set typed yes", "'key': 'typed'");
}

/// The lines the console has read, as its history file keeps them, once `last` is among them.
std::vector<std::string> historyUpTo(const Path& home, std::string_view last) {
  const Path file = home / ".tessaline/history";
  std::vector<std::string> lines;
  Tmux::waitUntil([&] {
    lines = split(std::string(trim(readFile(file))), "\n");
    return !lines.empty() && lines.back() == last;
  });
  return lines;
}

TEST_F(Terminal, CtrlCRightBehindALongPasteCountsEveryLineThatDidNotRun) {
  start();
  constexpr int kLines = 20'000;
  std::string lines;
  for (int line = 1; line <= kLines; ++line) lines += fmt::format("set k{0} {0}\n", line);
  pane().paste(lines, true);
  pane().keys({"C-c"});
  ASSERT_TRUE(waitForScreen("Dropped ")) << joined(pane().screen());
  run("set typed yes", "'key': 'typed'");
  const std::string all = pane().everything();
  const std::size_t at = all.find("Dropped ");
  const std::string told = all.substr(at, all.find('\n', at) - at);
  // Every line either ran, in order, or is counted: none is lost to the terminal.
  auto ran = historyUpTo(home_.path(), "set typed yes");
  ran.pop_back();
  ASSERT_LT(ran.size(), static_cast<std::size_t>(kLines));
  for (std::size_t line = 0; line < ran.size(); ++line) {
    ASSERT_EQ(ran[line], fmt::format("set k{0} {0}", line + 1));
  }
  const int left = kLines - static_cast<int>(ran.size());
  EXPECT_EQ(told, fmt::format("Dropped {},{:03} pasted lines that had not run", left / 1000,
                              left % 1000));
}

// The terminal makes no signal of Ctrl-C: the console reads the key itself, so that a 0x03
// inside a paste's marks is a byte of the paste, and one outside them cuts the input where it
// came.
TEST_F(Terminal, ALiteralCtrlCInsideAPasteIsTextAndOneBehindItCutsWhereItCame) {
  start();
  run("add AAPL", "'added': ['AAPL']");
  const std::string start = "\033[200~";
  const std::string end = "\033[201~";
  // The running command goes on, and every line runs, the one holding the byte as it stands.
  pane().keys(rawKeys(start +
                      "depth AAPL 3\rset c1 1\rset c2 a\x03"
                      "b\x1a\x1c\rset c3 3\r" +
                      end));
  ASSERT_TRUE(waitForScreen("'key': 'c3'")) << joined(pane().screen());
  // Drawn as readline draws a control byte typed, not sent to the terminal as it stands.
  EXPECT_TRUE(waitForScreen("SIM> set c2 a^Cb^Z^\\\n")) << joined(pane().screen());
  std::string all = pane().everything();
  EXPECT_NE(all.find("'iteration': 3"), std::string::npos) << all;
  EXPECT_EQ(all.find("Stopped during sleep"), std::string::npos) << all;
  EXPECT_NE(all.find("'key': 'c1'"), std::string::npos) << all;
  EXPECT_NE(all.find("'key': 'c2'"), std::string::npos) << all;
  EXPECT_EQ(all.find("Dropped"), std::string::npos) << all;
  EXPECT_EQ(historyUpTo(home_.path(), "set c3 3").end()[-2],
            "set c2 a\x03"
            "b\x1a\x1c");

  // Ctrl-C right behind a paste holding the byte drops what had not run, counted exactly.
  constexpr int kLines = 5'000;
  const auto line = [](int number) {
    return number == kLines / 2 ? fmt::format(
                                      "set k{0} a\x03"
                                      "b",
                                      number)
                                : fmt::format("set k{0} {0}", number);
  };
  std::string lines;
  for (int number = 1; number <= kLines; ++number) lines += line(number) + "\n";
  pane().paste(lines, true);
  pane().keys({"C-c"});
  ASSERT_TRUE(waitForScreen("Dropped ")) << joined(pane().screen());
  run("set typed yes", "'key': 'typed'");
  all = pane().everything();
  const std::size_t at = all.find("Dropped ");
  const std::string told = all.substr(at, all.find('\n', at) - at);
  auto ran = historyUpTo(home_.path(), "set typed yes");
  ran.pop_back();
  ran.erase(ran.begin(), std::find(ran.begin(), ran.end(), "set k1 1"));
  ASSERT_LT(ran.size(), static_cast<std::size_t>(kLines));
  for (std::size_t number = 0; number < ran.size(); ++number) {
    ASSERT_EQ(ran[number], line(static_cast<int>(number) + 1));
  }
  const std::size_t left = kLines - ran.size();
  EXPECT_EQ(told, fmt::format("Dropped {} pasted line{} that had not run",
                              left >= 1000 ? fmt::format("{},{:03}", left / 1000, left % 1000)
                                           : std::to_string(left),
                              left == 1 ? "" : "s"));
}

TEST_F(Terminal, CtrlCBehindAPasteOfManyMebibytesStopsTheCommandAtOnce) {
  start();
  run("add AAPL", "'added': ['AAPL']");
  std::string lines = "depth AAPL 8\nbuy AAPL 12 LMT @ 150.00\n";
  for (int line = 1; line <= 20; ++line) {
    const std::string command = fmt::format("set big{} {}", line, line);
    lines += std::string(1'000'000 - command.size(), ' ') + command + "\n";
  }
  lines += "buy AAPL 13 LMT @ 150.00\n";
  pane().paste(lines, true);
  ASSERT_TRUE(waitForScreen("SIM> depth AAPL 8")) << joined(pane().screen());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  pane().keys({"C-c"});
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitForScreen("Dropped 22 pasted lines that had not run")) << joined(pane().screen());
  // The depth would have run on for six seconds more; the key comes only once the terminal has
  // handed over the paste before it, which a loaded machine takes a while to do.
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(5));
  EXPECT_NE(pane().everything().find("'total': 8"), std::string::npos);
  EXPECT_EQ(pane().everything().find("'iteration': 8"), std::string::npos);
  run("set typed yes", "'key': 'typed'");
  const std::string all = pane().everything();
  EXPECT_EQ(all.find("Placing order"), std::string::npos) << joined(pane().screen());
  EXPECT_EQ(all.find("'key': 'big"), std::string::npos) << joined(pane().screen());
}

TEST_F(Terminal, CtrlSIsAKeyAndTheConsoleGoesOnBehindIt) {
  start();
  const std::string tty = pane().format("#{pane_tty}");
  const std::string modes = runProgram({"stty", "-F", tty, "-a"});
  EXPECT_NE(modes.find(" noflsh"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" -ixon"), std::string::npos) << modes;
  EXPECT_NE(modes.find("-isig"), std::string::npos) << modes;
  run("add AAPL", "'added': ['AAPL']");
  run("set needle 1", "'key': 'needle'");
  const std::string when(trim(runProgram(
      {"env", "TZ=America/New_York", "date", "-d", "+3 seconds", "+%Y-%m-%d %H:%M:%S"})));
  run(fmt::format("plan-put later \"{}\" \"add MSFT\"", when), "command is scheduled");
  // Forward search, not a stop of the output: the event is done on time and shown, and the
  // toolbar moves on.
  pane().keys({"C-r", "C-s"});
  pane().type("needle");
  ASSERT_TRUE(waitForScreen("i-search)`needle'")) << joined(pane().screen());
  EXPECT_TRUE(Tmux::waitUntil(
      [&] { return joined(pane().screen()).find("Removed scheduled event") != std::string::npos; },
      std::chrono::seconds(5)))
      << joined(pane().screen());
  EXPECT_TRUE(quotesMove());
  pane().keys({"C-g"});
  run("set after 1", "'key': 'after'");
}

TEST_F(Terminal, ATerminalThatTakesNoOutputStopsNothing) {
  start();
  const auto at = [](int seconds, const std::string& zone, const std::string& form) {
    return std::string(trim(
        runProgram({"env", "TZ=" + zone, "date", "-d", fmt::format("@{}", seconds), "+" + form})));
  };
  const int now = std::stoi(std::string(trim(runProgram({"date", "+%s"}))));
  const int first = now + 4;
  // The first event logs its command, far more than the terminal holds unread; the second is due
  // a second later.
  const std::string big = "set big " + std::string(400'000, 'b');
  pane().paste(fmt::format("plan-put flood \"{}\" \"{}\"\n",
                           at(first, "America/New_York", "%Y-%m-%d %H:%M:%S"), big),
               true);
  run(fmt::format("plan-put later \"{}\" \"add MSFT\"",
                  at(first + 1, "America/New_York", "%Y-%m-%d %H:%M:%S")),
      "[later :: add MSFT] command is scheduled");
  // The terminal stops reading, as one whose program is stopped or whose link stalls does.
  const pid_t server = std::stoi(pane().tmux({"display-message", "-p", "#{pid}"}));
  ::kill(server, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(first + 3 - now));
  ::kill(server, SIGCONT);
  ASSERT_TRUE(waitForScreen("[later :: add MSFT] RUNNING UR CMD!")) << joined(pane().screen());
  const std::string all = pane().everything();
  const std::size_t ran = all.find("[later :: add MSFT] RUNNING UR CMD!");
  const std::string line = all.substr(all.rfind('\n', ran) + 1, ran - all.rfind('\n', ran) - 1);
  // The log's time is the second it was due.
  EXPECT_TRUE(line.starts_with(at(first + 1, "UTC", "%H:%M:%S."))) << line;
  run("set after 1", "'key': 'after'");
}

TEST_F(Terminal, AResizeRedrawsAnOpenSearchOnce) {
  start();
  // The search's prompt is wider than the line's: the cursor, at the match, stands a row lower.
  // At 12 columns the search spreads over 14 rows.
  const std::string typed = "set long " + std::string(120, 'z') + " needle";
  run(typed, "'key': 'long'");
  pane().keys({"C-r"});
  pane().type("needle");
  ASSERT_TRUE(waitForScreen("(reverse-i-search)`needle': set long")) << joined(pane().screen());
  // Down to windows narrower than the search's prompt, and back.
  for (const int columns :
       {70, kColumns, 60, kColumns, 20, kColumns, 24, 40, 12, kColumns, 12, 40, kColumns}) {
    SCOPED_TRACE(columns);
    pane().resize(columns, kRows);
    // The console waits for the terminal to settle before it draws again.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(Tmux::waitUntil([&] {
      const std::string all = pane().everything();
      // At 12 columns the toolbar's row is cut to "SIM connect".
      return countOf(all, "(reverse-i-search)") == 1 && countOf(all, "SIM connect") == 1 &&
             all.find("(reverse-i-search)`needle': " + typed) != std::string::npos;
    })) << pane().everything();
  }
  pane().keys({"C-g"});
  ASSERT_TRUE(waitForCursorRow("SIM>", 5)) << joined(pane().screen());
  EXPECT_EQ(countOf(pane().everything(), "i-search"), 0u) << pane().everything();
}

TEST_F(Terminal, TheToolbarFitsAWindowOfAFewColumns) {
  start();
  run("add AAPL", "'added': ['AAPL']");
  for (const int columns : {9, 5, 2}) {
    SCOPED_TRACE(columns);
    pane().resize(columns, kRows);
    // A row is cut to the width, one column kept free; trailing blanks do not show.
    const auto cut = [&](std::string_view row) {
      std::string shown(row.substr(0, static_cast<std::size_t>(columns - 1)));
      shown.erase(shown.find_last_not_of(' ') + 1);
      return shown;
    };
    EXPECT_TRUE(Tmux::waitUntil([&] {
      const auto rows = pane().screen();
      return rows.size() >= 2 && rows.back() == cut("  0 AAPL") &&
             rows[rows.size() - 2] == cut("SIM connected");
    })) << joined(pane().screen());
  }
}

TEST_F(Terminal, APasteInVisCommandModeIsText) {
  const Path inputrc = home_.write("inputrc", "set editing-mode vi\n");
  start("LANG=C.UTF-8 INPUTRC=" + shellQuote(inputrc.string()));
  pane().keys({"Escape"});
  pane().paste("set vi \"AAPL 1 LMT @ 200.00 preview\"\n", true);
  ASSERT_TRUE(waitForScreen("'value': 'AAPL 1 LMT @ 200.00 preview'")) << joined(pane().screen());
  // Without a line end it waits on the line, to be finished.
  pane().keys({"Escape"});
  pane().paste("set vj \"AAPL", true);
  ASSERT_TRUE(waitForCursorRow("SIM> set vj \"AAPL", 17)) << joined(pane().screen());
  run(" 2\"", "'key': 'vj', 'value': 'AAPL 2'");

  // vi's f followed by the first byte of a character whose rest never comes: readline waits for
  // it only briefly, and the loop goes on meanwhile.
  run("add AAPL", "'added': ['AAPL']");
  pane().type("set vk 日本");
  pane().keys({"Escape", "f"});
  pane().keys({"-H", "e6"});
  EXPECT_TRUE(quotesMove());
  pane().keys({"A"});
  run("X", "'key': 'vk', 'value': '日本X'");

  // An arrow key whose bytes come apart, as over a slow link, is the arrow, not Escape and vi
  // commands. The terminal takes the pauses, between the bytes it sends.
  pane().type("set vl zzabc");
  for (const std::string pause : {"sleep 0.005", "sleep 0.02"}) {
    pane().tmux({"send-keys", "-t",        "t",         "-H", "1b", ";",  "run-shell", pause,
                 ";",         "send-keys", "-t",        "t",  "-H", "5b", ";",         "run-shell",
                 pause,       ";",         "send-keys", "-t", "t",  "-H", "44"});
  }
  run("X", "'key': 'vl', 'value': 'zzaXbc'");
}

TEST_F(Terminal, ASmallWindowKeepsThePromptAndTheLine) {
  start("LANG=C.UTF-8", 2);
  run("add AAPL", "'added': ['AAPL']");
  for (const int rows : {2, 1, 3}) {
    SCOPED_TRACE(rows);
    pane().resize(kColumns, rows);
    pane().type("set r");
    EXPECT_TRUE(waitForCursorRow("SIM> set r", 10)) << joined(pane().screen());
    EXPECT_EQ(joined(pane().screen()).find("SIM connected"), std::string::npos);
    pane().keys({"C-u"});
  }
  pane().resize(kColumns, kRows);
  pane().type("set r");
  expectScreenRight("SIM> set r", 10, 2);
}

TEST_F(Terminal, AWrappedLineNarrowedAndWidenedStandsOnce) {
  const auto count = [](const std::string& text, std::string_view part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
      ++found;
    }
    return found;
  };
  const std::string typed = "set long " + std::string(150, 'z');
  // Under a screen of output, as at work, and near the top of the screen, where narrowed it
  // starts the screen: a screen erased from its top may go to the scrollback and come back when
  // widened. There the terminal itself may push the line's first row to the scrollback as it
  // narrows, beyond any program's reach; the rest of the line and the toolbar stand once.
  for (const bool filled : {true, false}) {
    SCOPED_TRACE(filled ? "under output" : "near the top");
    start();
    if (filled) {
      std::string lines;
      for (int line = 1; line <= 12; ++line) lines += fmt::format("set f{0} {0}\n", line);
      pane().paste(lines);
      ASSERT_TRUE(waitForScreen("'key': 'f12'")) << joined(pane().screen());
    }
    pane().type(typed);
    ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow().ends_with("zzz"); }));
    for (const int columns : {40, kColumns, 70, kColumns}) {
      SCOPED_TRACE(columns);
      pane().resize(columns, kRows);
      EXPECT_TRUE(Tmux::waitUntil([&] {
        const std::string all = pane().everything();
        return count(all, "SIM> " + typed) == 1 &&
               count(all, "SIM> set long") <= (filled ? 1u : 2u) &&
               count(all, "SIM connected") == 1 && pane().cursorRow().ends_with("zzz");
      })) << pane().everything();
    }
    pane().keys({"Enter"});
    ASSERT_TRUE(waitForScreen("'key': 'long'")) << joined(pane().screen());
    EXPECT_EQ(count(pane().everything(), "SIM connected"), 1u) << pane().everything();
  }
}

TEST_F(Terminal, AResizeStormDuringALongPasteKeepsItsLinesInTheScrollback) {
  start();
  run("add AAPL MSFT", "'added': ['AAPL', 'MSFT']");
  constexpr int kLines = 1000;
  for (const bool bracketed : {false, true}) {
    SCOPED_TRACE(bracketed ? "bracketed" : "plain");
    const char round = bracketed ? 'b' : 'p';
    std::string lines;
    for (int line = 1; line <= kLines; ++line)
      lines += fmt::format("set {0}{1} {1}\n", round, line);
    pane().tmux({"clear-history", "-t", "t"});
    pane().paste(lines, bracketed);
    for (int at = 1; at <= 20; ++at) pane().resize(40 + (at * 37) % 100, 12 + (at * 13) % 30);
    pane().resize(kColumns, kRows);
    const std::string last = fmt::format("'key': '{}{}'", round, kLines);
    ASSERT_TRUE(
        Tmux::waitUntil([&] { return joined(pane().screen()).find(last) != std::string::npos; },
                        std::chrono::seconds(60)))
        << joined(pane().screen());
    expectScreenRight("SIM>", 5, 2);
    // Each pasted line stands whole after its prompt, a few at most spoilt by landing on a screen
    // resized after they were written. The toolbar stands once, on the screen: only a resize
    // that comes just as the screen is laid out again after a lull in the storm, the new rows
    // still on their way, can leave one copy of it in the scrollback.
    const std::string all = pane().everything();
    int kept = 0;
    for (int line = 1; line <= kLines; ++line) {
      const std::string echoed = fmt::format("\nSIM> set {0}{1} {1}\n", round, line);
      kept += all.find(echoed) != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(kept, 990) << all;
    EXPECT_LE(countOf(all, "SIM connected"), 2u) << all;
  }
}

TEST_F(Terminal, ResizesDuringALongListingLeaveEachOfItsLinesWholeAndTheToolbarOutOfIt) {
  start("LANG=C.UTF-8 TESSALINE_DATA_DIR=" + shellQuote((home_.path() / "bars").string()));
  // What the console writes, as the terminal takes it.
  const Path written = home_ / "written";
  pane().tmux({"pipe-pane", "-o", "-t", "t", "cat >> " + shellQuote(written.string())});
  run("add AAPL", "'added': ['AAPL']");
  // Some twenty-four thousand minute bars, each row wider than the window: 6 MB, which the
  // scrollback keeps whole at every width walked.
  enter("barvault AAPL 90 \"1 min\"");
  const std::regex listed(R"(^(\d+) +\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d )");
  // The number of the last row on the screen, once the rows have begun.
  const auto lastRow = [&] {
    int last = -1;
    for (const std::string& row : pane().screen()) {
      if (std::smatch parts; std::regex_search(row, parts, listed)) last = std::stoi(parts[1]);
    }
    return last;
  };
  const auto answered = [&] {
    return std::ranges::any_of(pane().screen(),
                               [](const std::string& row) { return row.starts_with(" 'bars': "); });
  };
  // The window changes every two thousand rows, while they are on their way, until the last has
  // come.
  // The bars are made and the table laid out before the first row comes, slowly under a sanitizer.
  constexpr std::chrono::minutes kMost(2);
  int resizes = 0;
  for (int row = 2000; !answered(); row += 2000) {
    if (!Tmux::waitUntil([&] { return lastRow() >= row || answered(); }, kMost)) break;
    pane().resize(40 + (resizes * 37) % 100, 12 + (resizes * 13) % 30);
    ++resizes;
  }
  pane().resize(kColumns, kRows);
  ASSERT_TRUE(Tmux::waitUntil(answered, kMost)) << joined(pane().screen());
  expectScreenRight("SIM>", 5, 2);

  // From the command on, the toolbar only at the foot.
  const std::string all = pane().everything();
  const std::size_t command = all.rfind("SIM> barvault");
  ASSERT_NE(command, std::string::npos) << all.substr(0, 3000);
  const std::string listing = all.substr(command);
  std::smatch bars;
  ASSERT_TRUE(std::regex_search(listing, bars, std::regex(R"('bars': (\d+))"))) << listing;
  const int count = std::stoi(bars[1]);
  EXPECT_GT(count, 20'000);
  EXPECT_GE(resizes, 3);
  EXPECT_EQ(countOf(listing, "SIM connected"), 1u) << listing.substr(listing.size() - 3000);
  EXPECT_EQ(countOf(listing, "  0 AAPL "), 1u) << listing.substr(listing.size() - 3000);
  EXPECT_NE(listing.find("Saved to: "), std::string::npos);

  const std::regex whole(R"(^(\d+) +\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[-+=.0-9 ]*$)");
  // What the console wrote: the rows, each whole and in order. The listing goes out in pieces,
  // and a resize laid out while they come lands between two of them: cursor moves and erasures
  // at the start of a row, no text, nothing inside a row.
  ASSERT_TRUE(
      Tmux::waitUntil([&] { return readFile(written).find("'bars': ") != std::string::npos; }));
  const std::string bytes = readFile(written);
  const std::size_t first = bytes.find("\r\n0 ", bytes.rfind("barvault"));
  ASSERT_NE(first, std::string::npos);
  const std::size_t end =
      bytes.find("\r\n", bytes.find(fmt::format("\r\n{} ", count - 1), first) + 2);
  ASSERT_NE(end, std::string::npos);
  const std::regex layout(R"(^(?:\x1b(?:\[[0-9;?]*[A-Za-z]|[78])|\r)*)");
  int next = 0;
  for (const std::string& line : split(bytes.substr(first + 2, end - first - 2), "\r\n")) {
    const std::string row = std::regex_replace(line, layout, "");
    std::smatch parts;
    const bool isWhole = std::regex_match(row, parts, whole);
    EXPECT_TRUE(isWhole && std::stoi(parts[1]) == next)
        << "after row " << next - 1 << ": " << escapeControls(line);
    if (!isWhole) break;
    ++next;
  }
  EXPECT_EQ(next, count);

  // What the terminal kept of them: every row whole and in order, less the terminal's own slips.
  // Resizing while it takes plain text on a loaded machine, tmux now and then loses a row or joins
  // two that came whole (a row lost with `cat` alone, in one run of some two hundred); a scrolling
  // region left for a size the screen has left would lose every row after it. A row grows as the
  // indicators of its columns fill in, never shrinks: one cut short is narrower than the row
  // before it.
  constexpr int kTerminalsSlips = 4;
  int kept = 0;
  int last = -1;
  std::size_t width = 0;
  std::string slips;
  for (const std::string& line : split(listing, "\n")) {
    if (!std::regex_search(line, listed)) continue;
    std::smatch parts;
    if (std::regex_match(line, parts, whole) && std::stoi(parts[1]) > last &&
        line.size() >= width) {
      ++kept;
      last = std::stoi(parts[1]);
      width = line.size();
    } else {
      slips += line.substr(0, 600) + "\n";
    }
  }
  EXPECT_GE(kept, count - kTerminalsSlips) << slips;
}

TEST_F(Terminal, TheScreenIsLaidOutAtTheSizeTheTerminalSaysItHas) {
  start();
  // Output first, so that the line stands at the screen's foot.
  ASSERT_TRUE(pasteFortySets('a')) << joined(pane().screen());
  // The terminal's device gives a size its screen does not have, as it does while a terminal
  // that has resized its screen has yet to tell: the screen stays 100 by 30. Laid out at the
  // device's size, the scrolling region would end far above the line, and each line of output
  // overwrite the last.
  runProgram({"stty", "-F", pane().format("#{pane_tty}"), "rows", "12", "cols", "40"});
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(pasteFortySets('b')) << joined(pane().screen());
  expectScreenRight("SIM>", 5, 1);
  const std::string all = pane().everything();
  for (int line = 1; line <= 40; ++line) {
    EXPECT_NE(all.find(fmt::format("'key': 'b{}'", line)), std::string::npos) << line << all;
  }
  EXPECT_EQ(countOf(all, "SIM connected"), 1u) << all;
  // The terminal's answer is no key, and the line wraps at the screen's width.
  const std::string typed = "set typed " + std::string(70, 'x');
  pane().type(typed);
  EXPECT_TRUE(waitForCursorRow("SIM> " + typed, 5 + static_cast<int>(typed.size())))
      << joined(pane().screen());
  pane().keys({"Enter"});
  ASSERT_TRUE(waitForScreen("'key': 'typed'")) << joined(pane().screen());
  // A resize the device tells of is taken as before: the toolbar's row is cut to the new width.
  pane().resize(70, kRows);
  EXPECT_TRUE(Tmux::waitUntil([&] {
    const auto rows = pane().screen();
    return rows.back().starts_with("SIM connected") && rows.back().size() <= 69 &&
           pane().format("#{scroll_region_lower}") == "28";
  })) << joined(pane().screen());
  pane().resize(kColumns, kRows);
  expectScreenRight("SIM>", 5, 1);
}

TEST_F(Terminal, ATerminalThatAnswersLateIsAskedStill) {
  start();
  const std::string device = pane().format("#{pane_tty}");
  const auto deviceSize = [&](int rows, int columns) {
    runProgram(
        {"stty", "-F", device, "rows", std::to_string(rows), "cols", std::to_string(columns)});
    // Past the console's wait for a resize to settle and for the terminal's answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  };
  // The terminal stops reading for a while, as over a link that stalls, and misses the time
  // given for its answers to two resizes; it answers once it goes on.
  const std::string server = pane().format("#{pid}");
  runProgram({"kill", "-STOP", server});
  deviceSize(20, 80);
  deviceSize(25, 90);
  deviceSize(kRows, kColumns);
  runProgram({"kill", "-CONT", server});
  expectScreenRight("SIM>", 5, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // So it is asked still: the screen is laid out at the size it says, not at the one its device
  // gives, where each line of output would overwrite the last.
  deviceSize(12, 40);
  ASSERT_TRUE(pasteFortySets('a')) << joined(pane().screen());
  expectScreenRight("SIM>", 5, 1);
  const std::string all = pane().everything();
  for (int line = 1; line <= 40; ++line) {
    EXPECT_NE(all.find(fmt::format("'key': 'a{}'", line)), std::string::npos) << line << all;
  }
}

TEST_F(Terminal, AWrappedLineOfWideCharactersStandsOnceAfterResizes) {
  start();
  // At 71 columns each full row of it leaves its last cell blank: counted by width alone, the
  // line would seem a row shorter than it is.
  std::string wide;
  for (int at = 0; at < 171; ++at) wide += "日";
  pane().type("set w " + wide);
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow().ends_with("日"); }));
  for (const int columns : {71, kColumns}) {
    SCOPED_TRACE(columns);
    pane().resize(columns, kRows);
    EXPECT_TRUE(Tmux::waitUntil([&] {
      const std::string all = pane().everything();
      return countOf(all, "SIM> set w") == 1 && pane().cursorRow().ends_with("日") &&
             countOf(all, "SIM connected") == 1;
    })) << pane().everything();
  }
  pane().keys({"Enter"});
  EXPECT_TRUE(Tmux::waitUntil([&] {
    return pane().everything().find("'value': '" + wide + "'") != std::string::npos;
  })) << pane().everything();
}

TEST_F(Terminal, LinesPastedAfterAPickersAnswerAllRun) {
  start();
  for (const bool bracketed : {false, true}) {
    SCOPED_TRACE(bracketed ? "bracketed" : "plain");
    const std::string round = bracketed ? "2" : "1";
    run("buy AAPL 10 LMT @ 200.00", fmt::format("Order {} submitted", round));
    pane().paste(fmt::format("cancel\n1\nset a{0} 1\nset b{0} 2\nset c{0}", round), bracketed);
    // The last piece waits on the line, to be finished.
    EXPECT_TRUE(waitForCursorRow(fmt::format("SIM> set c{}", round), 11))
        << joined(pane().screen());
    pane().keys({"Enter"});
    EXPECT_TRUE(waitForScreen(fmt::format("'key': 'c{}'", round)));
    const std::string all = pane().everything();
    EXPECT_EQ(all.find(fmt::format("'action': 'cancel', 'orders': 1")) == std::string::npos, false);
    EXPECT_NE(all.find(fmt::format("'key': 'a{}', 'value': '1'", round)), std::string::npos) << all;
    EXPECT_NE(all.find(fmt::format("'key': 'b{}', 'value': '2'", round)), std::string::npos) << all;
    // The answer stands on the line of its "> ".
    EXPECT_NE(all.find("\n> 1\n"), std::string::npos) << all;
    run("set", "'settings'");
  }
  // Ctrl-D at a question abandons it, and the console goes on.
  run("buy AAPL 10 LMT @ 200.00", "Order 3 submitted");
  enter("cancel");
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == ">"; }));
  pane().keys({"C-d"});
  ASSERT_TRUE(waitForScreen("Cancel canceled by user")) << joined(pane().screen());
  run("set after 1", "'key': 'after'");
}

TEST_F(Terminal, CtrlZAndFgGiveThePromptBackAtTheCursor) {
  pane_.emplace(fmt::format("exec env -i PATH=/usr/bin:/bin HOME={} LANG=C.UTF-8 TERM=screen "
                            "PS1='$ ' bash --norc --noprofile -i",
                            shellQuote(home_.path().string())),
                kColumns, kRows);
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == "$"; }));
  const auto modes = [&](const std::string& name) {
    const Path file = home_ / name;
    enter(fmt::format("stty -g > {}", shellQuote(file.string())));
    EXPECT_TRUE(Tmux::waitUntil([&] { return std::filesystem::exists(file); }));
    EXPECT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == "$"; }));
    return readFile(file);
  };
  const std::string found = modes("found");
  enter(TESSALINE_PROGRAM);
  ASSERT_TRUE(waitForPrompt()) << joined(pane().screen());
  pane().type("quo");
  ASSERT_TRUE(waitForCursorRow("SIM> quo", 8));

  pane().keys({"C-z"});
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == "$"; }))
      << joined(pane().screen());
  // The shell has the whole screen, without the toolbar.
  EXPECT_EQ(joined(pane().screen()).find("SIM connected"), std::string::npos);
  EXPECT_EQ(pane().format("#{scroll_region_lower}"), std::to_string(kRows - 1));

  enter("fg");
  expectScreenRight("SIM> quo", 8, 1);
  // The editor has its keys again before any Enter.
  pane().keys({"C-a"});
  EXPECT_TRUE(waitForCursorRow("SIM> quo", 5));
  pane().keys({"C-k"});
  run("set back 1", "'key': 'back'");
  // Left, it gives the shell the terminal's modes as it found them.
  pane().keys({"C-d"});
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == "$"; }));
  EXPECT_EQ(modes("left"), found);
}

TEST_F(Terminal, CtrlZRightBehindAPasteKeepsItForFg) {
  pane_.emplace(fmt::format("exec env -i PATH=/usr/bin:/bin HOME={} LANG=C.UTF-8 TERM=screen "
                            "PS1='$ ' bash --norc --noprofile -i",
                            shellQuote(home_.path().string())),
                kColumns, kRows);
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == "$"; }));
  enter(TESSALINE_PROGRAM);
  ASSERT_TRUE(waitForPrompt()) << joined(pane().screen());
  constexpr int kLines = 8000;
  for (const bool bracketed : {true, false}) {
    SCOPED_TRACE(bracketed ? "bracketed" : "plain");
    const char round = bracketed ? 'b' : 'p';
    std::string lines;
    for (int line = 1; line <= kLines; ++line) {
      lines += fmt::format("set {0}{1} {1}\n", round, line);
    }
    pane().paste(lines, bracketed);
    pane().keys({"C-z"});
    ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == "$"; }))
        << joined(pane().screen());
    // Stopped with lines of it still to run.
    EXPECT_EQ(pane().everything().find("'key': '" + std::string(1, round) + std::to_string(kLines)),
              std::string::npos);
    enter("fg");
    // Every line runs after fg, none of them in the shell, and the prompt is left empty.
    ASSERT_TRUE(Tmux::waitUntil(
        [&] {
          return joined(pane().screen()).find(fmt::format("'key': '{}{}'", round, kLines)) !=
                 std::string::npos;
        },
        std::chrono::seconds(120)))
        << joined(pane().screen());
    const std::string all = pane().everything();
    std::set<std::string> keys;
    for (std::size_t at = all.find("{'key': '"); at != std::string::npos;
         at = all.find("{'key': '", at + 1)) {
      const std::size_t from = at + std::string_view("{'key': '").size();
      keys.insert(all.substr(from, all.find('\'', from) - from));
    }
    for (int line = 1; line <= kLines; ++line) {
      ASSERT_TRUE(keys.contains(fmt::format("{}{}", round, line))) << line;
    }
    EXPECT_TRUE(waitForScreen(fmt::format("'key': '{}{}'", round, kLines)))
        << joined(pane().screen());
    EXPECT_TRUE(waitForCursorRow("SIM>", 5)) << joined(pane().screen());
  }
  // A Ctrl-C right behind the Ctrl-Z acts after fg, where it came: what of the paste had not
  // run is dropped and counted, as the history shows.
  std::string cut;
  for (int line = 1; line <= kLines; ++line) cut += fmt::format("set y{0} {0}\n", line);
  pane().paste(cut, true);
  pane().keys({"C-z", "C-c"});
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == "$"; }))
      << joined(pane().screen());
  EXPECT_EQ(pane().everything().find("Dropped"), std::string::npos);
  enter("fg");
  ASSERT_TRUE(waitForScreen("that had not run")) << joined(pane().screen());
  run("set after 1", "'key': 'after'");
  std::size_t ran = 0;
  for (const std::string& line : historyUpTo(home_.path(), "set after 1")) {
    ran += line.starts_with("set y") ? 1 : 0;
  }
  EXPECT_NE(pane().everything().find(fmt::format("Dropped {} pasted lines that had not run",
                                                 groupDigits(std::to_string(kLines - ran)))),
            std::string::npos)
      << ran << "\n"
      << joined(pane().screen());
  pane().keys({"C-d"});
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == "$"; }));
  EXPECT_EQ(pane().everything().find("command not found"), std::string::npos);

  // Leaving by Ctrl-\ right behind a paste leaves none of it to the shell.
  enter(TESSALINE_PROGRAM);
  ASSERT_TRUE(waitForPrompt()) << joined(pane().screen());
  const Path marker = home_ / "shell-ran";
  std::string lines;
  for (int line = 1; line <= kLines; ++line) lines += "touch " + marker.string() + "\n";
  pane().paste(lines, true);
  pane().keys({"C-\\"});
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow() == "$"; }))
      << joined(pane().screen());
  enter("echo done");
  ASSERT_TRUE(waitForScreen("\ndone\n")) << joined(pane().screen());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Terminal, EveryWayOfLeavingPutsTheToolbarAway) {
  struct Way {
    std::string name;
    std::function<void(Tmux&)> leave;
  };
  const auto signal = [](int number) {
    return [number](Tmux& pane) { ::kill(std::stoi(pane.format("#{pane_pid}")), number); };
  };
  const Way ways[] = {
      {"reconnect bye", [](Tmux& pane) { pane.keys({"C-u", "reconnect bye", "Enter"}); }},
      {"Ctrl-D", [](Tmux& pane) { pane.keys({"C-u", "C-d"}); }},
      {"Ctrl-\\", [](Tmux& pane) { pane.keys({"C-\\"}); }},
      {"SIGTERM", signal(SIGTERM)},
      {"SIGHUP", signal(SIGHUP)},
      {"SIGSEGV", signal(SIGSEGV)},
  };
  start();
  run("add AAPL", "'added': ['AAPL']");
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    if (&name != &ways[0].name) {
      pane().tmux({"respawn-pane", "-k", "-t", "t", consoleCommand(home_.path())});
      ASSERT_TRUE(waitForPrompt());
    }
    pane().type("quo");
    ASSERT_TRUE(waitForCursorRow("SIM> quo", 8));
    leave(pane());
    ASSERT_TRUE(Tmux::waitUntil([&] { return pane().format("#{pane_dead}") == "1"; }));
    EXPECT_EQ(pane().format("#{scroll_region_lower}"), std::to_string(kRows - 1));
    EXPECT_EQ(joined(pane().screen()).find("SIM connected"), std::string::npos)
        << joined(pane().screen());
  }
}

TEST_F(Terminal, ATerminalThatCannotPlaceItsCursorGetsNoEscapeSequence) {
  for (const std::optional<std::string>& term :
       {std::optional<std::string>("dumb"), std::optional<std::string>(),
        std::optional<std::string>("no-such-terminal")}) {
    SCOPED_TRACE(term.value_or("unset"));
    const Path output = home_ / fmt::format("output-{}", term.value_or("unset"));
    // The pane waits for a line before the console starts, so that all its output is caught.
    pane_.emplace("read go; " + consoleCommand(home_.path(), term), kColumns, kRows);
    pane().tmux({"pipe-pane", "-o", "-t", "t", "cat >> " + shellQuote(output.string())});
    pane().keys({"Enter"});
    ASSERT_TRUE(waitForPrompt()) << joined(pane().screen());
    run("add AAPL", "'added': ['AAPL']");
    run("set long " + std::string(150, 'z'), "'key': 'long'");
    pane().resize(60, 20);
    pane().type("abc");
    ASSERT_TRUE(waitForScreen("SIM> abc"));
    pane().keys({"C-c"});
    pane().type("qu");
    pane().keys({"Tab"});
    ASSERT_TRUE(waitForScreen("quote"));
    pane().keys({"C-u", "C-d"});
    ASSERT_TRUE(Tmux::waitUntil([&] { return pane().format("#{pane_dead}") == "1"; }));
    const std::string bytes = readFile(output);
    EXPECT_NE(bytes.find("'added': ['AAPL']"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find('\033'), std::string::npos) << bytes;
  }
}

TEST_F(Terminal, ATerminalWithoutColoursGetsNone) {
  for (const std::string term : {"xterm-mono", "vt100"}) {
    SCOPED_TRACE(term);
    const Path output = home_ / fmt::format("output-{}", term);
    pane_.emplace("read go; " + consoleCommand(home_.path(), term), kColumns, kRows);
    pane().tmux({"pipe-pane", "-o", "-t", "t", "cat >> " + shellQuote(output.string())});
    pane().keys({"Enter"});
    ASSERT_TRUE(waitForPrompt()) << joined(pane().screen());
    run("add AAPL", "'added': ['AAPL']");
    ASSERT_TRUE(Tmux::waitUntil([&] { return toolbarAtTheFoot(2); })) << joined(pane().screen());
    // Tab completes the command word after blanks too.
    pane().type("   quo");
    pane().keys({"Tab"});
    EXPECT_TRUE(waitForCursorRow("SIM>    quote", 14)) << joined(pane().screen());
    pane().keys({"C-u", "C-d"});
    ASSERT_TRUE(Tmux::waitUntil([&] { return pane().format("#{pane_dead}") == "1"; }));
    const std::string bytes = readFile(output);
    // Any graphic rendition: colours, and the resets that would follow them.
    std::vector<std::string> renditions;
    for (std::size_t at = bytes.find("\033["); at != std::string::npos;
         at = bytes.find("\033[", at + 1)) {
      const std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
      if (end != std::string::npos && bytes[end] == 'm') {
        renditions.push_back(bytes.substr(at + 1, end - at));
      }
    }
    EXPECT_EQ(join(renditions, " "), "");
  }
}

TEST_F(Terminal, HistoryIsAppendedLineByLineAndCutBackNowAndThen) {
  std::string old;
  for (int line = 1; line <= 6000; ++line) old += fmt::format("old {}\n", line);
  const Path history = home_.write(".tessaline/history", old);
  const auto lines = [&] { return split(std::string(trim(readFile(history))), "\n"); };

  start();
  EXPECT_EQ(lines().size(), 5000u);
  run("set h1 1", "'key': 'h1'");
  // Appended: a rewrite would hold 5,000 lines.
  ASSERT_TRUE(Tmux::waitUntil([&] { return lines().size() == 5001u; })) << lines().size();
  EXPECT_EQ(lines().back(), "set h1 1");
  run("set h2 2", "'key': 'h2'");
  pane().keys({"Up", "Up"});
  EXPECT_TRUE(waitForCursorRow("SIM> set h1 1", 13));
  pane().keys({"C-u", "C-d"});
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().format("#{pane_dead}") == "1"; }));
  const auto kept = lines();
  ASSERT_EQ(kept.size(), 5000u);
  EXPECT_EQ(kept.front(), "old 1003");
  EXPECT_EQ(kept[4998], "set h1 1");
  EXPECT_EQ(kept[4999], "set h2 2");
}

TEST_F(Terminal, AHistoryLineOverFourKibibytesIsNeitherRecalledNorKept) {
  const Path history =
      home_.write(".tessaline/history", "set x 1\n" + std::string(2 << 20, 'y') + "\nset y 2\n");
  start();
  pane().keys({"Up"});
  ASSERT_TRUE(waitForCursorRow("SIM> set y 2", 12)) << joined(pane().screen());
  pane().keys({"Up"});
  ASSERT_TRUE(waitForCursorRow("SIM> set x 1", 12)) << joined(pane().screen());
  pane().keys({"C-u"});
  run("set z 3", "'key': 'z', 'value': '3'");
  pane().keys({"C-d"});
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().format("#{pane_dead}") == "1"; }));
  EXPECT_EQ(readFile(history), "set x 1\nset y 2\nset z 3\n");
}

TEST_F(Terminal, WhatStandsWhereItsFilesBelongIsLeftAsItIsAndWaitedOnNever) {
  struct Case {
    std::string name;
    // Makes what stands at `file`, and gives the warning that names it.
    std::function<std::string(const Path& file)> make;
    bool inputrc;
  };
  const Path outside = home_.write("outside", "theirs\n");
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
  const Case cases[] = {
      {"link",
       [&](const Path& file) {
         std::filesystem::create_symlink(outside, file);
         return "is a symbolic link, which is not followed";
       },
       false},
      {"directory",
       [](const Path& file) {
         std::filesystem::create_directory(file);
         ::chmod(file.c_str(), 0755);
         return "is a directory";
       },
       false},
      {"pipe",
       [](const Path& file) {
         ::mkfifo(file.c_str(), 0644);
         return "is a named pipe";
       },
       true},
  };
  for (const auto& [name, make, inputrc] : cases) {
    SCOPED_TRACE(name);
    const Path home = home_ / name;
    const Path own = home / ".tessaline";
    std::filesystem::create_directories(own);
    ASSERT_EQ(::chmod(own.c_str(), 0750), 0);
    const Path history = own / "history";
    const std::string warning = make(history);
    const Path settings = home / "inputrc";
    std::string environment = "LANG=C.UTF-8";
    if (inputrc) {
      ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0);
      environment += " INPUTRC=" + shellQuote(settings.string());
    }
    struct stat before{};
    ASSERT_EQ(::lstat(history.c_str(), &before), 0);

    pane_.emplace(consoleCommand(home, "screen", environment), kColumns, kRows);
    ASSERT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow().starts_with("SIM>"); },
                                std::chrono::seconds(5)))
        << joined(pane().screen());
    const std::string all = pane().everything();
    EXPECT_NE(all.find("No history is kept: \"" + history.string() + "\" " + warning),
              std::string::npos)
        << all;
    if (inputrc) {
      EXPECT_NE(all.find("settings are not read: \"" + settings.string() + "\" is not a regular"),
                std::string::npos)
          << all;
    }
    // Lines are recalled for this run all the same.
    run("set a 1", "'key': 'a'");
    pane().keys({"Up"});
    EXPECT_TRUE(waitForCursorRow("SIM> set a 1", 12));
    pane().keys({"C-u", "C-d"});
    ASSERT_TRUE(Tmux::waitUntil([&] { return pane().format("#{pane_dead}") == "1"; }));

    struct stat after{};
    ASSERT_EQ(::lstat(history.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(::stat(own.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0750u);
  }
  struct stat status{};
  ASSERT_EQ(::stat(outside.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(readFile(outside), "theirs\n");
}

TEST_F(Terminal, ConsolesOnOneHomeKeepEveryLineOfTheirHistory) {
  constexpr int kLines = 3000;
  const std::vector<std::string> names = {"a", "b"};
  std::vector<std::unique_ptr<Tmux>> consoles;
  for (std::size_t at = 0; at < names.size(); ++at) {
    consoles.push_back(std::make_unique<Tmux>(consoleCommand(home_.path()), kColumns, kRows));
    ASSERT_TRUE(Tmux::waitUntil([&] { return consoles.back()->cursorRow().starts_with("SIM>"); }))
        << joined(consoles.back()->screen());
  }
  for (std::size_t at = 0; at < names.size(); ++at) {
    std::string lines;
    for (int line = 1; line <= kLines; ++line) lines += fmt::format("set {} {}\n", names[at], line);
    consoles[at]->paste(lines);
  }
  for (std::size_t at = 0; at < names.size(); ++at) {
    const std::string last = fmt::format("'key': '{}', 'value': '{}'", names[at], kLines);
    ASSERT_TRUE(Tmux::waitUntil(
        [&] { return joined(consoles[at]->screen()).find(last) != std::string::npos; },
        std::chrono::seconds(120)))
        << joined(consoles[at]->screen());
  }
  for (const auto& console : consoles) console->keys({"C-d"});
  for (const auto& console : consoles) {
    ASSERT_TRUE(Tmux::waitUntil([&] { return console->format("#{pane_dead}") == "1"; }));
  }
  // The file holds the newest 5,000 lines, and those of each console are the last it typed,
  // one unbroken run.
  const auto kept = split(std::string(trim(readFile(home_ / ".tessaline/history"))), "\n");
  ASSERT_EQ(kept.size(), 5000u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::vector<int> numbers;
    for (const auto& line : kept) {
      if (line.starts_with("set " + name + " ")) numbers.push_back(std::stoi(line.substr(6)));
    }
    ASSERT_FALSE(numbers.empty());
    for (std::size_t at = 0; at < numbers.size(); ++at) {
      EXPECT_EQ(numbers[at], kLines - static_cast<int>(numbers.size() - 1 - at)) << at;
      if (numbers[at] != kLines - static_cast<int>(numbers.size() - 1 - at)) break;
    }
  }
}

TEST_F(Terminal, LinesTypedWhileAnotherConsoleHoldsTheHistoryGoInWhenItGoesOn) {
  const Path history = home_.write(".tessaline/history", "old 1\n");
  start();
  // Held as a console stopped by Ctrl-Z in the middle of its cut-back holds it.
  const auto hold = [&] {
    FileDescriptor other = FileDescriptor::open(history, O_RDONLY);
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    return other;
  };
  FileDescriptor other = hold();
  run("set s1 1", "'key': 's1'");
  run("set s2 2", "'key': 's2'");
  run("set s3 3", "'key': 's3'");
  // Nothing is written without the lock, however long it is held.
  EXPECT_FALSE(
      Tmux::waitUntil([&] { return readFile(history) != "old 1\n"; }, std::chrono::seconds(3)));
  // That console goes on: its cut-back takes the file's place, and lets the lock go.
  writeFileAtomically(history, "cut 1\n");
  other.close();
  const std::string kept = "cut 1\nset s1 1\nset s2 2\nset s3 3\n";
  EXPECT_TRUE(Tmux::waitUntil([&] { return readFile(history) == kept; })) << readFile(history);

  // A console that leaves meanwhile leaves its lines to go in when the lock frees.
  other = hold();
  run("set s4 4", "'key': 's4'");
  pane().keys({"C-d"});
  ASSERT_TRUE(Tmux::waitUntil([&] { return pane().format("#{pane_dead}") == "1"; }));
  EXPECT_EQ(readFile(history), kept);
  writeFileAtomically(history, kept);
  other.close();
  EXPECT_TRUE(Tmux::waitUntil([&] { return readFile(history) == kept + "set s4 4\n"; }))
      << readFile(history);
}

// The process, other than `besides`, that holds an exclusive lock on the file under `path`, as
// the history's cut-back does until it has renamed its new file into that place.
std::optional<pid_t> writeLockHolder(const Path& path, const std::string& besides) {
  struct stat named{};
  if (::stat(path.c_str(), &named) != 0) return std::nullopt;
  const std::string inode = ":" + std::to_string(named.st_ino);
  for (const std::string& line : split(readFile("/proc/locks"), "\n")) {
    const Words words = splitWords(line);
    if (words.size() > 5 && words[1] == "FLOCK" && words[3] == "WRITE" && words[4] != besides &&
        words[5].ends_with(inode)) {
      return std::stoi(words[4]);
    }
  }
  return std::nullopt;
}

TEST_F(Terminal, AConsoleStoppedDuringItsCutBackLosesNoneOfAnothersLines) {
  // Long enough a file that a cut-back takes a while; a blank line has a start cut it back.
  std::string old;
  for (int line = 1; line <= 5000; ++line) {
    old += fmt::format("old {} {}\n", line, std::string(3000, 'o'));
  }
  const Path history = home_.write(".tessaline/history", old);
  start();
  const std::string typing = pane().format("#{pane_pid}");
  // The other console runs under a shell, as one stopped by Ctrl-Z at a shell prompt does: tmux
  // continues a pane's own process when it stops.
  std::optional<Tmux> other;
  std::optional<pid_t> stopped;
  for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
    writeFileAtomically(history, "\n" + old);
    other.emplace("sh -c " + shellQuote(consoleCommand(home_.path()).substr(5) + "; exit"),
                  kColumns, kRows);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto holder = writeLockHolder(history, typing);
      if (!holder) continue;
      ::kill(*holder, SIGSTOP);
      // Stopped in time only if it has not renamed its file into place yet.
      if (writeLockHolder(history, typing) == holder) {
        stopped = holder;
      } else {
        ::kill(*holder, SIGCONT);
      }
      break;
    }
  }
  ASSERT_TRUE(stopped) << "no cut-back was caught holding its lock";
  run("set s1 1", "'key': 's1'");
  run("set s2 2", "'key': 's2'");
  run("set s3 3", "'key': 's3'");
  // Nothing is written without the lock, however long it is held.
  EXPECT_FALSE(Tmux::waitUntil([&] { return readFile(history).find("set s") != std::string::npos; },
                               std::chrono::seconds(3)));
  // Going on, it renames its cut-back into place: the lines go into that file.
  ::kill(*stopped, SIGCONT);
  const auto lines = [&] { return split(std::string(trim(readFile(history))), "\n"); };
  EXPECT_TRUE(Tmux::waitUntil([&] {
    const auto kept = lines();
    return kept.size() >= 3 && kept[kept.size() - 3] == "set s1 1" && kept.back() == "set s3 3";
  })) << lines().back().substr(0, 40);
  for (Tmux* console : {&pane(), &*other}) {
    ASSERT_TRUE(Tmux::waitUntil([&] { return console->cursorRow().starts_with("SIM>"); }));
    console->keys({"C-d"});
  }
  for (Tmux* console : {&pane(), &*other}) {
    ASSERT_TRUE(Tmux::waitUntil([&] { return console->format("#{pane_dead}") == "1"; }));
  }
  const auto kept = lines();
  ASSERT_EQ(kept.size(), 5000u);
  EXPECT_EQ(kept[4997], "set s1 1");
  EXPECT_EQ(kept[4999], "set s3 3");
}

TEST_F(Terminal, OnAFullHomeTheHistoryIsRecalledAndEveryLineInItIsWhole) {
  int status = 0;
  runProgram({"unshare", "-rm", "true"}, &status);
  if (status != 0) GTEST_SKIP() << "no mount namespace of our own to mount a small disk in";
  // Lines that end 3,000 bytes into a page of the disk: a line typed has the rest of that page
  // and no more. The blank line has the console cut the file back as it starts, which it cannot.
  std::string seed = "set a 1\n\n";
  for (int line = 1; seed.size() < 4096 * 4 + 3000 - 30; ++line) {
    seed += fmt::format("set n {}\n", line);
  }
  seed += std::string(4096 * 4 + 3000 - seed.size() - 1, 'p') + "\n";
  const Path seedFile = home_.write("seed", seed);
  const Path disk = home_ / "disk";
  std::filesystem::create_directory(disk);
  const Path copy = home_ / "history-after";
  const Path listing = home_ / "listing";
  const std::string script = fmt::format(
      "mount -t tmpfs -o size=256k tmpfs {0} && mkdir -p {0}/.tessaline && "
      "cp {1} {0}/.tessaline/history && (head -c 1M /dev/zero > {0}/filler 2>/dev/null; "
      "{2}; cp {0}/.tessaline/history {3}; ls -a {0}/.tessaline > {4})",
      shellQuote(disk.string()), shellQuote(seedFile.string()),
      // Not in its place: the history is copied out of the disk, seen only here, after it.
      consoleCommand(disk).substr(std::string_view("exec ").size()), shellQuote(copy.string()),
      shellQuote(listing.string()));
  pane_.emplace("unshare -rm sh -c " + shellQuote(script), kColumns, kRows);
  ASSERT_TRUE(waitForPrompt()) << joined(pane().screen());
  EXPECT_TRUE(Tmux::waitUntil([&] {
    return pane().everything().find("The history cannot be written") != std::string::npos;
  })) << pane().everything();
  pane().keys({"Up"});
  EXPECT_TRUE(Tmux::waitUntil([&] { return pane().cursorRow().starts_with("SIM> ppp"); }))
      << joined(pane().screen());
  pane().keys({"C-u"});
  run("set y " + std::string(2000, 'Y'), "'key': 'y'");
  run("set z 1", "'key': 'z'");
  pane().keys({"C-d"});
  ASSERT_TRUE(Tmux::waitUntil([&] { return std::filesystem::exists(listing); }))
      << joined(pane().screen());
  // The long line found no room and went again; the short one had room.
  EXPECT_EQ(readFile(copy), seed + "set z 1\n");
  EXPECT_EQ(readFile(listing).find("history.tmp-"), std::string::npos) << readFile(listing);
}

}  // namespace
}  // namespace support
