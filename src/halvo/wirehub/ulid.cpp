#include "halvo/wirehub/ulid.h"

#include <array>
#include <cstdint>

#include "base/clock.h"
#include "base/crypto.h"

namespace halvo::wirehub {

std::string newUlid() {
  static constexpr std::string_view kDigits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const auto millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(base::now().time_since_epoch())
          .count());
  const auto random = base::randomBytes(10);
  // 128 bits, most significant first: the time in the top 48, the random bytes below.
  std::array<std::uint8_t, 16> bits{};
  for (int i = 0; i < 6; ++i)
    bits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(millis >> (8 * (5 - i)));
  for (std::size_t i = 0; i < 10; ++i) bits[6 + i] = static_cast<std::uint8_t>(random[i]);
  std::string text(26, '0');
  // 26 digits of 5 bits take 130 bits: the first digit holds the top 3.
  for (int digit = 25, bit = 0; digit >= 0; --digit, bit += 5) {
    unsigned value = 0;
    for (int b = 0; b < 5; ++b) {
      const int position = bit + b;
      if (position >= 128) break;
      const auto byte = bits[static_cast<std::size_t>(15 - position / 8)];
      value |= ((byte >> (position % 8)) & 1u) << b;
    }
    text[static_cast<std::size_t>(digit)] = kDigits[value];
  }
  return text;
}

}  // namespace halvo::wirehub
