// Builds messages. formatted() is fmt::format with the console's own forms for values:
//
//   formatted("{} {} {}", 1.0, true, std::nullopt)        1.0 True None
//   formatted("{}", std::vector<std::string>{"a", "b"})   ['a', 'b']
//   formatted("${:,.2f} {:>+8.1%}", 1234.5, 0.25)         $1,234.50   +25.0%
//
// Whatever converts to Value takes the field [[fill]align][sign][0][width][,][.precision][type],
// with the types d, f, e, g and %. Texts and all other types are left to fmt.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "base/value.h"

namespace base {

struct FieldFormat {
  char fill = ' ';
  char align = 0;
  char sign = '-';
  int width = 0;
  bool grouped = false;
  int precision = -1;
  char type = 0;

  /// Reads a field's text up to its "}"; returns where it stopped.
  constexpr const char* parse(const char* at, const char* end) {
    const auto isOneOf = [&](const char* position, std::string_view choices) {
      return position < end && choices.find(*position) != std::string_view::npos;
    };
    const auto readCount = [&] {
      int count = 0;
      while (isOneOf(at, "0123456789")) count = count * 10 + (*at++ - '0');
      return count;
    };
    if (at == end || *at == '}') return at;
    if (isOneOf(at + 1, "<>^")) fill = *at++;
    if (isOneOf(at, "<>^")) align = *at++;
    if (isOneOf(at, "+- ")) sign = *at++;
    if (isOneOf(at, "0") && align == 0) {
      fill = '0';
      align = '=';
    }
    width = readCount();
    grouped = isOneOf(at, ",");
    if (grouped) ++at;
    if (isOneOf(at, ".")) {
      ++at;
      precision = readCount();
    }
    if (isOneOf(at, "dfeg%")) type = *at++;
    return at;
  }

  /// A value that is no number shows its message form, whatever the type asks for.
  std::string apply(const Value& value) const;
};

namespace detail {
template <class T>
concept ShownAsValue =
    !std::same_as<T, Value> && !TextLike<T> && std::convertible_to<const T&, Value>;

template <class T>
using Shown = std::conditional_t<ShownAsValue<T>, Value, const T&>;
}  // namespace detail

/// A pattern checked against its arguments at compile time.
template <class... Args>
using Pattern = fmt::format_string<detail::Shown<Args>...>;

template <class... Args>
std::string formatted(Pattern<Args...> pattern, const Args&... args) {
  return fmt::vformat(pattern, fmt::make_format_args(static_cast<detail::Shown<Args>>(args)...));
}

}  // namespace base

template <>
struct fmt::formatter<base::Value> {
  base::FieldFormat field;

  constexpr auto parse(format_parse_context& context) {
    return field.parse(context.begin(), context.end());
  }
  format_context::iterator format(const base::Value& value, format_context& context) const;
};
