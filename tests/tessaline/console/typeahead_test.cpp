// The signal keys found in what is read of the terminal: outside a paste's marks each is its key,
// inside them a byte of the paste, wherever the reads split the marks. The terminal's answers
// to where its cursor stands, taken out of what is read wherever the reads split them.
#include "tessaline/console/typeahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::console {
namespace {

// Each key found in `bytes`, fed in reads of `step` bytes, with how many bytes came before it;
// a key stops the scan of its read, and the scan goes on after it.
std::vector<std::string> keysIn(std::string_view bytes, std::size_t step, bool marked = true) {
  SignalKeys keys;
  keys.setCharacters({.interrupt = 0x03, .quit = 0x1c, .suspend = 0x1a});
  keys.setPasteMarks(marked);
  std::vector<std::string> found;
  std::size_t before = 0;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    std::string_view read = bytes.substr(at, step);
    while (!read.empty()) {
      const auto [offset, key] = keys.scan(read);
      before += offset;
      if (key == SignalKey::none) break;
      found.push_back(std::string(key == SignalKey::interrupt ? "C"
                                  : key == SignalKey::quit    ? "\\"
                                                              : "Z") +
                      std::to_string(before));
      ++before;
      read.remove_prefix(offset + 1);
    }
  }
  return found;
}

TEST(SignalKeys, AreKeysOutsideAPastesMarksAndTextInside) {
  const std::string start(kPasteStart);
  const std::string end(kPasteEnd);
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"typed", "set a 1\r\x03", {"C8"}},
      {"each key",
       "\x1a"
       "ab\x1c"
       "c\x03",
       {"Z0", "\\3", "C5"}},
      {"inside the marks", start + "set a \x03\x1a\x1c\r" + end, {}},
      {"behind a paste", start + "set a \x03\r" + end + "\x03", {"C20"}},
      {"between two pastes", start + "a" + end + "\x03" + start + "\x03" + end, {"C13"}},
      // A start of a mark that is not one is no paste, nor is an end mark outside one.
      {"a mark cut short", "\033[20\x03", {"C4"}},
      {"a mark begun twice", "\033\033[200~\x03" + end, {}},
      {"an end mark alone", end + "\x03", {"C6"}},
      {"an end mark begun inside", start + "\033[20\x03" + end + "\x03", {"C17"}},
  };
  for (const auto& [name, bytes, keys] : cases) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
      EXPECT_EQ(keysIn(bytes, step), keys) << name << ", reads of " << step;
    }
  }
  // A terminal that marks no paste: the marks' bytes are keys and text like any other.
  EXPECT_EQ(keysIn(start + "\x03", 4, false), std::vector<std::string>{"C6"});
}

TEST(SignalKeys, AKeyTurnedOffOrAPasteTakenAsEndedAreKnown) {
  SignalKeys keys;
  keys.setCharacters({.interrupt = 0x03});
  EXPECT_EQ(keys.scan("\x1a\x1c").key, SignalKey::none);
  EXPECT_EQ(keys.scan(std::string(kPasteStart) + "\x03").key, SignalKey::none);
  EXPECT_TRUE(keys.inPaste());
  keys.reset();
  EXPECT_FALSE(keys.inPaste());
  EXPECT_EQ(keys.scan("\x03").key, SignalKey::interrupt);
}

TEST(CursorReports, AnswersAwaitedAreTakenOutWhereverTheyComeAndNothingElse) {
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t awaited;
    std::string left;
    std::vector<CursorPosition> found;
  };
  const Case cases[] = {
      {"alone", "\033[30;100R", 1, "", {{30, 100}}},
      {"among keys and a paste",
       "set\033[200~a\033[24;80Rb\033[201~\r",
       1,
       "set\033[200~ab\033[201~\r",
       {{24, 80}}},
      {"two, in order", "\033[1;2Rx\033[3;4R", 2, "x", {{1, 2}, {3, 4}}},
      // Only as many as were asked for: a key of the same shape after them is a key.
      {"more than awaited", "\033[1;2R\033[1;2R", 1, "\033[1;2R", {{1, 2}}},
      {"none awaited", "\033[1;2R", 0, "\033[1;2R", {}},
      // Sequences that begin as one does and are keys, or are no answer.
      {"an arrow with a modifier", "\033[1;5A\033[", 1, "\033[1;5A\033[", {}},
      {"no column", "\033[12R\033[;4R", 1, "\033[12R\033[;4R", {}},
      {"too many digits", "\033[123456;1R", 1, "\033[123456;1R", {}},
      {"a row of 0", "\033[0;1R", 1, "\033[0;1R", {}},
      {"an escape twice", "\033\033[9;9R", 1, "\033", {{9, 9}}},
  };
  for (const auto& [name, bytes, awaited, left, found] : cases) {
    CursorReports reports;
    for (std::size_t at = 0; at < awaited; ++at) reports.await();
    std::vector<CursorPosition> answers;
    EXPECT_EQ(reports.filter(bytes, answers), left) << name;
    EXPECT_EQ(answers, found) << name;
  }
}

TEST(CursorReports, TheStartOfAnAnswerWaitsForTheNextReadAndALoneEscapeDoesNot) {
  CursorReports reports;
  reports.await();
  std::vector<CursorPosition> answers;
  EXPECT_EQ(reports.filter("ab\033[3", answers), "ab");
  EXPECT_EQ(reports.filter("5;1", answers), "");
  EXPECT_EQ(reports.filter("00Rc", answers), "c");
  EXPECT_EQ(answers, (std::vector<CursorPosition>{{35, 100}}));
  EXPECT_FALSE(reports.awaited());
  // An Escape typed alone, or an arrow's sequence begun, is a key at once, answer awaited or not.
  reports.await();
  EXPECT_EQ(reports.filter("x\033", answers), "x\033");
  EXPECT_EQ(reports.filter("\033[", answers), "\033[");
  // Bytes that began an answer and turn out to be a key go on with the next read.
  EXPECT_EQ(reports.filter("\033[1;5", answers), "");
  EXPECT_EQ(reports.filter("A", answers), "\033[1;5A");
  EXPECT_TRUE(reports.awaited());
}

}  // namespace
}  // namespace tessaline::console
