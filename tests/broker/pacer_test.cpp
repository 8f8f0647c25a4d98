/*
 * Checks that a limit of three sends is kept over a sliding second, not one reset at fixed
 * boundaries.
 */
#include "broker/pacer.h"

#include <gtest/gtest.h>

namespace broker {
namespace {

TEST(Pacer, NoMoreThanTheLimitGoInAnySecond) {
  const Instant start = std::chrono::sys_days{std::chrono::year(2025) / 1 / 15};
  Pacer pacer(3);
  for (int i = 0; i < 3; ++i) {
    const Instant at = start + std::chrono::milliseconds(100 * i);
    ASSERT_EQ(pacer.nextSlot(at), at);
    pacer.sent(at);
  }
  const Instant busy = start + std::chrono::milliseconds(500);
  EXPECT_EQ(pacer.nextSlot(busy), start + std::chrono::seconds(1)) << "a second after the first";
  pacer.sent(start + std::chrono::seconds(1));
  // The send at 0 ms has expired, leaving 100, 200 and 1000 ms, so the next slot opens at 1100.
  EXPECT_EQ(pacer.nextSlot(start + std::chrono::seconds(1)),
            start + std::chrono::milliseconds(1100));
  const Instant later = start + std::chrono::seconds(5);
  EXPECT_EQ(pacer.nextSlot(later), later);
}

}  // namespace
}  // namespace broker
