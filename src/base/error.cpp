/*
 * Turns errno into an exception, and a stored exception back into its text by rethrowing and
 * catching it on the spot.
 */
#include "base/error.h"

#include <cerrno>
#include <system_error>

namespace base {

void throwErrno(std::string_view action) {
  throw std::system_error(errno, std::generic_category(), std::string(action));
}

std::string messageOf(const std::exception_ptr& failure) {
  // std::rethrow_exception needs a non-null pointer.
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace base
