// Declares one positional argument of a command and binds it to a field:
//
//   DArg("symbol", symbol).convert(toUpper).desc("What to quote")
//   DArg("count", count).verify([](std::int64_t n) { return n > 0; }).orDefault(1)
//   DArg("*symbols", symbols)     // a leading "*" takes all remaining words, perhaps none
//
// Without convert(), the field's type decides: text, std::int64_t, double, Decimal, an optional of
// those, or Words for a rest argument.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/number.h"
#include "base/text.h"
#include "base/value.h"
#include "halvo/prelude.h"

namespace halvo {

/// A declared argument with its field's type put away: what binding and help work on.
struct Argument {
  /// One word, or all the remaining ones for a rest argument.
  using Input = std::span<const std::string>;

  std::string name;
  std::string errmsg;
  std::string desc;
  /// The default as help shows it; an argument without one is required.
  std::optional<std::string> defaultText;

  /// Converts, verifies and stores; false, or an exception, refuses the input.
  std::function<bool(Input)> store;
  std::function<void()> storeDefault;

  bool isRest() const { return name.starts_with('*'); }
  std::string_view usename() const { return std::string_view(name).substr(isRest() ? 1 : 0); }

  /// Binds the input, or the default when there is none. A refusal leaves the field as it was.
  bool validate(std::optional<Input> input) const;
};

using DArgs = std::vector<Argument>;

namespace detail {
// The conversion that a field's type implies; false refuses the input.
bool readInto(std::string& field, Argument::Input input);
bool readInto(std::int64_t& field, Argument::Input input);
bool readInto(double& field, Argument::Input input);
bool readInto(Decimal& field, Argument::Input input);
bool readInto(Words& field, Argument::Input input);

template <class T>
  requires requires(T& field) { readInto(field, Argument::Input()); }
bool readInto(std::optional<T>& field, Argument::Input input) {
  return readInto(field.emplace(), input);
}
}  // namespace detail

template <class T>
class DArg {
 public:
  /// `field` must outlive the binding. The name "state" is refused.
  DArg(std::string name, T& field) : field_(&field) {
    require(name != "state", "An argument cannot be named 'state'");
    argument_.name = std::move(name);
    if constexpr (requires { detail::readInto(field, Argument::Input()); }) {
      convert_ = [](T& value, Argument::Input input) { return detail::readInto(value, input); };
    }
  }

  /// `converter` takes the word, or the Words of a rest argument, and refuses it by throwing. For
  /// a field that is no optional, it may also refuse by giving an empty optional. A converter of
  /// single words refuses a rest argument's list unless it holds exactly one word.
  template <class Converter>
  DArg&& convert(Converter converter) && {
    constexpr bool kTakesWord = std::invocable<Converter, const std::string&>;
    constexpr bool kTakesWords = std::invocable<Converter, const Words&>;
    static_assert(kTakesWord || kTakesWords, "A converter takes a word or Words");
    convert_ = [converter, rest = argument_.isRest()](T& value, Argument::Input input) {
      if constexpr (kTakesWords) {
        if (rest || !kTakesWord) return assign(value, converter(Words(input.begin(), input.end())));
      }
      if constexpr (kTakesWord) {
        if (input.size() == 1) return assign(value, converter(input.front()));
      }
      return false;
    };
    return std::move(*this);
  }

  /// `verifier` sees the converted value.
  DArg&& verify(std::function<bool(const T&)> verifier) && {
    verify_ = std::move(verifier);
    return std::move(*this);
  }

  /// Explains a refusal, in its message and in the long help.
  DArg&& errmsg(std::string text) && {
    argument_.errmsg = std::move(text);
    return std::move(*this);
  }

  DArg&& desc(std::string text) && {
    argument_.desc = std::move(text);
    return std::move(*this);
  }

  /// Stored as it is when the word is missing. A rest argument only shows its default in help.
  DArg&& orDefault(T value, std::string shownAs) && {
    argument_.defaultText = std::move(shownAs);
    argument_.storeDefault = [field = field_, value = std::move(value)] { *field = value; };
    return std::move(*this);
  }
  DArg&& orDefault(T value) &&
    requires std::convertible_to<T, Value>
  {
    std::string shownAs = Value(value).str();
    return std::move(*this).orDefault(std::move(value), std::move(shownAs));
  }

  operator Argument() && {
    require(convert_ != nullptr, "This argument's type needs a converter");
    argument_.store = [field = field_, convert = std::move(convert_),
                       verify = std::move(verify_)](Argument::Input input) {
      T value{};
      if (!convert(value, input) || (verify && !verify(value))) return false;
      *field = std::move(value);
      return true;
    };
    return std::move(argument_);
  }

 private:
  template <class Converted>
  static bool assign(T& value, Converted converted) {
    if constexpr (std::same_as<Converted, std::optional<T>>) {
      if (!converted) return false;
      value = std::move(*converted);
    } else {
      value = std::move(converted);
    }
    return true;
  }

  T* field_;
  Argument argument_;
  std::function<bool(T&, Argument::Input)> convert_;
  std::function<bool(const T&)> verify_;
};

}  // namespace halvo
