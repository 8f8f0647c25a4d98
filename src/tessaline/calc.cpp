/*
 * Evaluates a calculator expression while reading it. Reader::read turns each leaf into a value
 * and each closing parenthesis into a function call, and both kinds of result go through deliver,
 * to the innermost open function or, when none is open, out as the answer. Leaves are numbers,
 * symbols, or rows and account values after ":". A lookup can fail in two ways: by throwing, which
 * ends the calculation, or by logging and giving an empty value, which travels on as an operand.
 */
#include "tessaline/calc.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "tessaline/calc_functions.h"

namespace tessaline::calc {
namespace {

// A literal beyond this would be taken exactly and printed in full, which no memory holds.
constexpr std::int64_t kMaxAdjusted = 999999;
bool isIntChar(char c) { return isDigit(c) || c == '_'; }
bool isNameStart(char c) { return isLetter(c) || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n'; }

// --- Lookups

// Row lookups take the mid as soon as both sides are there; NaN counts as absent.
double rowMark(const QuoteFigures& quote) {
  if (hasPrice(quote.bid) && hasPrice(quote.ask)) return (quote.bid + quote.ask) / 2;
  if (hasPrice(quote.last)) return quote.last;
  // The close is returned untested and may be NaN, so the caller must check the result with
  // hasPrice.
  return quote.close;
}

// Symbol lookups take the mid only when both sides show size; a NaN size is no size.
double symbolMark(const QuoteFigures& quote) {
  // With bid 10, ask 11, last 10.2 and an ask size of 0, this gives 10.2, where rowMark would give
  // 10.5.
  const auto sized = [](double size) { return std::isfinite(size) && size != 0; };
  if (sized(quote.bidSize) && sized(quote.askSize) && hasPrice(quote.bid) && hasPrice(quote.ask)) {
    return (quote.bid + quote.ask) / 2;
  }
  if (hasPrice(quote.last)) return quote.last;
  return quote.close;
}

// Every failure here throws, unlike symbolLookup, which gives an empty value for a missing price.
// The sign is tested before the cast, which would turn a negative number into a huge row.
CalcValue positionLookup(const CalcSource& source, std::string_view token) {
  const auto key = parseInteger(token);
  if (!key || *key < 0) throw EvalError(fmt::format("':{}' is not a row number", token));
  const auto quote = source.row(static_cast<std::size_t>(*key));
  if (!quote) throw EvalError(fmt::format("there is no row {} in the quote table", *key));
  const double mark = rowMark(*quote);
  if (!hasPrice(mark)) {
    throw EvalError(fmt::format("row {} ({}) has no price", *key, quote->localSymbol));
  }
  log::info("[:{} -> {}] Using value: {:,.6f}", *key, quote->localSymbol, mark);
  return Decimal::exact(mark);
}

// Ties a word typed after ":" to the account field it reads; several words may share one field.
struct AccountVariable {
  std::string_view name;
  std::string_view field;  // empty for the dividends
};

// Words must be in upper case, since accountLookup raises the typed text before comparing whole
// words. ":bp" and ":BP4" thus read the same field. The dividend words need their entries too, or
// they would be refused as unknown before their own branches are reached.
constexpr AccountVariable kAccountVariables[] = {
    {"AF", "AvailableFunds"},
    {"BP", "BuyingPower4"},
    {"BP4", "BuyingPower4"},
    {"BP3", "BuyingPower3"},
    {"BP2", "BuyingPower2"},
    {"TCV", "TotalCashValue"},
    {"DPL", "DailyPnL"},
    {"NL", "NetLiquidation"},
    {"UPL", "UnrealizedPnL"},
    {"OMV", "OptionMarketValue"},
    {"RPL", "RealizedPnL"},
    {"GPV", "GrossPositionValue"},
    {"MMR", "MaintMarginReq"},
    {"EL", "ExcessLiquidity"},
    {"SMA", "SMA"},
    {"ELV", "EquityWithLoanValue"},
    {"EWL", "EquityWithLoanValue"},
    {"EWLV", "EquityWithLoanValue"},
    {"DIM", ""},
    {"DIY", ""},
};

// An unknown word is logged and gives an empty value, but a known field that has not arrived
// throws.
CalcValue accountLookup(const CalcSource& source, std::string_view token) {
  const auto part = toUpper(token);
  const AccountVariable* variable = nullptr;
  for (const auto& known : kAccountVariables) {
    if (known.name == part) variable = &known;
  }
  if (!variable) {
    log::error("[{}] Invalid account variable requested! Calculation can't continue!", part);
    return std::nullopt;
  }
  double value = 0;
  if (part == "DIM") {
    value = source.dividendsThisMonth();
  } else if (part == "DIY") {
    value = source.dividendsThisYear();
  } else {
    const auto field = source.accountField(variable->field);
    if (!field) throw EvalError(fmt::format("the account has not sent {} yet", variable->field));
    value = *field;
  }
  log::info("[{}] Using value: {:,.6f}", part, value);
  return Decimal::exact(value);
}

CalcValue symbolLookup(const CalcSource& source, std::string_view token) {
  const auto part = toUpper(token);
  const auto quote = source.symbol(part);
  // A missing quote becomes NaN, so it shares one path with a quote that has no usable price.
  const double mark = quote ? symbolMark(*quote) : kNaN;
  if (!hasPrice(mark)) {
    log::error("[{}] No value found! Calculation can't continue.", token);
    return std::nullopt;
  }
  log::info("[{}] Using value: {:,.6f}", part, mark);
  return Decimal::exact(mark);
}

// --- Reading

/// A word as a message may quote it: a long one is cut.
std::string shownWord(std::string_view word) {
  constexpr std::size_t kLongest = 40;
  if (word.size() <= kLongest) return std::string(word);
  return std::string(word.substr(0, kLongest)) + "...";
}

// The literal as typed, "_" left out, exactly.
Decimal numberFrom(std::string_view token) {
  // The digits are counted before parsing, so an overlong literal is refused without being
  // converted.
  if (Decimal::mantissaDigits(token) > Decimal::kMostDigits) {
    throw EvalError(
        fmt::format("'{}' has more than {} digits", shownWord(token), Decimal::kMostDigits));
  }
  std::string digits;
  for (char c : token) {
    if (c != '_') digits += c;
  }
  const auto number = Decimal::parse(digits);
  if (!number) throw EvalError(fmt::format("'{}' is not a valid number", shownWord(token)));
  // The adjusted exponent is that of the leading digit, so 12e999998 counts as 999999 and passes,
  // while 1e1000000 and 1e-1000000 are refused.
  if (number->adjusted() > kMaxAdjusted || number->adjusted() < -kMaxAdjusted) {
    throw EvalError(fmt::format("'{}' is out of range", shownWord(token)));
  }
  return *number;
}

class Reader {
 public:
  Reader(const CalcSource& source, std::string_view text) : source_(source), text_(text) {}

  CalcValue read() {
    while (true) {
      skipSpace();
      if (atEnd()) fail("the expression ends early");
      const char c = text_[at_];
      // A ")" closes a function only once it has an operand. Otherwise it falls through to leaf(),
      // which fails on it, so no function is ever called with an empty list; several index
      // operands[0] on that strength.
      if (c == ')' && !stack_.empty() && !stack_.back().operands.empty()) {
        ++at_;
        // The frame is popped before its result is delivered, so the result lands in the enclosing
        // function. In "(* 2 (+ 1 3))" the inner call gives 4, the outer operands become 2 and 4,
        // and 8 is delivered to an empty stack, which ends the loop.
        auto frame = std::move(stack_.back());
        stack_.pop_back();
        if (deliver(frame.function(frame.operands))) break;
      } else if (c == '(') {
        ++at_;
        skipSpace();
        std::size_t length = 0;
        const auto function = functionAt(text_.substr(at_), length);
        if (!function) fail("a function must follow '('");
        // The function word ends where the table's word does, with no space needed: "(-5 3)" is
        // minus with operands 5 and 3, not a negative number.
        at_ += length;
        stack_.push_back({function, {}});
      } else if (deliver(leaf())) {
        break;
      }
    }
    skipSpace();
    if (!atEnd()) fail("unexpected text after the expression");
    return result_;
  }

 private:
  struct Frame {
    Function function;
    std::vector<CalcValue> operands;
  };

  bool atEnd() const { return at_ >= text_.size(); }
  // Past the end this gives '\0', which belongs to no character class used here, so the scanning
  // loops stop without a bounds test.
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  void skipSpace() {
    while (!atEnd() && isSpace(text_[at_])) ++at_;
  }

  [[noreturn]] void fail(std::string_view why) const {
    if (atEnd()) throw ParseError(fmt::format("{} (at the end of the text)", why));
    throw ParseError(fmt::format("{} (at character {}, '{}')", why, at_ + 1, text_[at_]));
  }

  // True when it completes the whole expression.
  bool deliver(CalcValue value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return true;
    }
    stack_.back().operands.push_back(std::move(value));
    return false;
  }

  std::string_view take(std::size_t from) const { return text_.substr(from, at_ - from); }

  std::string_view readName() {
    const auto from = at_;
    while (!atEnd() && isNameChar(text_[at_])) ++at_;
    return take(from);
  }

  // [+-] then digits with "." and an exponent; "_" may stand among the digits.
  std::size_t numberLength() const {
    // Only measures: at_ stays put, and 0 means that no number starts here. "5." and ".5" are
    // numbers, "." alone is not.
    std::size_t n = 0;
    if (peek() == '+' || peek() == '-') ++n;
    std::size_t whole = 0;
    while (isIntChar(peek(n))) ++n, ++whole;
    std::size_t fraction = 0;
    if (peek(n) == '.') {
      std::size_t m = n + 1;
      while (isIntChar(peek(m))) ++m, ++fraction;
      if (whole == 0 && fraction == 0) return 0;
      n = m;
    } else if (whole == 0) {
      return 0;
    }
    // The exponent counts only if a digit or "_" follows it. "2e-3" has length 4, but "2e" has
    // length 1, and the e is then read as a symbol.
    if (peek(n) == 'e' || peek(n) == 'E') {
      std::size_t m = n + 1;
      if (peek(m) == '+' || peek(m) == '-') ++m;
      if (isIntChar(peek(m))) {
        while (isIntChar(peek(m))) ++m;
        n = m;
      }
    }
    return n;
  }

  CalcValue leaf() {
    const char c = peek();
    if (c == ':') {
      ++at_;
      // The first character must be a digit: ":1_0" goes to the row lookup, ":_1" to the account
      // lookup.
      if (isDigit(peek())) {
        const auto from = at_;
        while (isIntChar(peek())) ++at_;
        return positionLookup(source_, take(from));
      }
      if (isNameStart(peek())) return accountLookup(source_, readName());
      fail("a row number or an account variable must follow ':'");
    }
    // A word that begins with "_" is a name, though it could read as digits.
    if (isNameStart(c)) return symbolLookup(source_, readName());
    if (const auto length = numberLength(); length > 0) {
      const auto from = at_;
      at_ += length;
      return numberFrom(take(from));
    }
    fail(stack_.empty() ? "expected an expression" : "expected an operand or ')'");
  }

  const CalcSource& source_;
  std::string_view text_;
  std::size_t at_ = 0;
  // The innermost open function is last; an empty stack means that the next value is the whole
  // answer.
  std::vector<Frame> stack_;
  CalcValue result_;
};

}  // namespace

CalcValue Calculator::calc(std::string_view expression) const {
  return Reader(source_, expression).read();
}

}  // namespace tessaline::calc
