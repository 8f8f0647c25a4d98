// Lines cut from piped input: every kind of line end, wherever the reads split the bytes, lines
// longer than the console takes, and one that a failed read cuts short.
#include "tessaline/console/inputlines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::console {
namespace {

// What the splitter gives for `bytes`, fed in items of `step` bytes; a refusal reads "<refused>".
std::vector<std::string> itemsOf(std::string_view bytes, std::size_t step, std::size_t longest) {
  LineSplitter split(longest);
  std::vector<std::string> items;
  const auto take = [&] {
    while (auto item = split.next()) {
      const auto* line = std::get_if<std::string>(&*item);
      items.push_back(line ? *line : "<refused>");
    }
  };
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    split.feed(bytes.substr(at, step));
    take();
  }
  split.finish();
  take();
  return items;
}

TEST(LineSplitter, CutsAtEveryLineEndWhereverTheReadsFall) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"set a 1\nset b 2\n", {"set a 1", "set b 2"}},
      {"set a 1\r\nset b 2\r\n", {"set a 1", "set b 2"}},
      {"set a 1\rset b 2\r", {"set a 1", "set b 2"}},
      {"set a 1\rset b 2\r\nset c 3\nlast", {"set a 1", "set b 2", "set c 3", "last"}},
      // A line feed ends a line only once; a return after it starts another.
      {"a\r\r\nb\n\rc", {"a", "", "b", "", "c"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      // Up to the longest is a line; one byte more is refused, once, and the next line is taken.
      {"abcdefgh\nabcdefghi\nxy\r\n", {"abcdefgh", "<refused>", "xy"}},
      {"abcdefghijkl\r\nxy", {"<refused>", "xy"}},
  };
  for (const auto& [bytes, lines] : cases) {
    for (const std::size_t step : {bytes.size() + 1, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(testing::Message() << '"' << bytes << "\" in items of " << step);
      EXPECT_EQ(itemsOf(bytes, step, 8), lines);
    }
  }
}

TEST(LineSplitter, ALineThatNeverEndsIsRefusedAsSoonAsItIsTooLong) {
  LineSplitter split(4);
  split.feed("abc");
  EXPECT_FALSE(split.next());
  split.feed("de");
  const auto refused = split.next();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(std::holds_alternative<LineRefused>(*refused));
  for (int item = 0; item < 1000; ++item) split.feed("xxxxxxxx");
  EXPECT_FALSE(split.next());
  split.feed("\nok\n");
  const auto next = split.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<std::string>(*next), "ok");
}

// A failed read is no end of the input: what it cut short may be the start of another line
// ("buy AAPL 10" of "buy AAPL 100"), so it is given back to be told, never given out.
TEST(LineSplitter, ALineCutShortByAFailedReadIsGivenBackNotOut) {
  LineSplitter split(8);
  split.feed("set r 1\nbuy A");
  EXPECT_EQ(std::get<std::string>(*split.next()), "set r 1");
  EXPECT_EQ(split.abandon(), "buy A");
  EXPECT_FALSE(split.next());
  // A line already refused as too long has nothing to give back.
  split.feed("abcdefghijk");
  EXPECT_TRUE(std::holds_alternative<LineRefused>(*split.next()));
  EXPECT_EQ(split.abandon(), "");
}

}  // namespace
}  // namespace tessaline::console
