// Small tools for raising and reporting failures.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base {

/// A caller broke a rule that the types could not express. Raised in every build type.
struct CheckError : std::logic_error {
  using std::logic_error::logic_error;
};

/// Throws CheckError with `complaint` unless `condition` holds.
inline void require(bool condition, std::string_view complaint) {
  if (!condition) throw CheckError(std::string(complaint));
}

/// Throws std::system_error for the current errno; its text reads "<action>: <reason>".
[[noreturn]] void throwErrno(std::string_view action);

/// The text of a stored failure.
std::string messageOf(const std::exception_ptr& failure);

}  // namespace base
