/*
 * Raises cancellation as Asio's operation_aborted and recognises it in a caught exception or a
 * stored one.
 */
#include "base/task.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <system_error>

namespace base {

void throwCancelled() { throw boost::system::system_error(asio::error::operation_aborted); }

bool isCancellation(const std::exception& failure) {
  // Asio's waits end with its own error; a blocking call may raise the standard one.
  if (const auto* boosted = dynamic_cast<const boost::system::system_error*>(&failure)) {
    return boosted->code() == asio::error::operation_aborted;
  }
  if (const auto* standard = dynamic_cast<const std::system_error*>(&failure)) {
    return standard->code() == std::errc::operation_canceled;
  }
  return false;
}

// Rethrows the stored exception to get at its type, then asks the overload above. A null pointer,
// or a thrown object that is no std::exception, counts as no cancellation.
bool isCancellation(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return isCancellation(caught);
  } catch (...) {
    return false;
  }
}

}  // namespace base
