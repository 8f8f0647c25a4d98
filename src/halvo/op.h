// The base of a dispatchable operation, and the binding of a typed line to its arguments.
#pragma once

#include <optional>
#include <string>

#include "base/task.h"
#include "base/text.h"
#include "base/value.h"
#include "halvo/darg.h"

namespace halvo {

/// Lives for one invocation: created, bound once by setup(), run at most once.
class Op {
 public:
  Op() = default;
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;
  virtual ~Op() = default;

  /// The arguments in order, the same on every call. By default all words go to `margs`.
  virtual DArgs argmap();

  /// Throws when the operation cannot run now. Asked before binding, and not for a help request.
  virtual void checkAvailable() const {}

  virtual Task<Value> run() = 0;

  /// Splits `oargs` onto `args` and binds them; surplus words are ignored. Gives nothing once
  /// bound, else the refusal, which it has logged. Throws SplitError for an unclosed quote.
  std::optional<std::string> bind();
  /// bind(), as false after a refusal.
  bool setup() { return !bind(); }

  std::string oargs;  ///< The argument text exactly as typed.
  Words args;         ///< Its words, surplus ones too.
  Words margs;
};

}  // namespace halvo
