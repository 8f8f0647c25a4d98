// ULIDs: 48 bits of milliseconds since the epoch, then 80 random bits, as 26 characters of
// Crockford's base 32, so that their text sorts by time.
#pragma once

#include <string>

namespace halvo::wirehub {

std::string newUlid();

}  // namespace halvo::wirehub
