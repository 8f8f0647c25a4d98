// Replies an outside service should never send, for showing that its client refuses them.
#pragma once

#include <cstddef>
#include <string>

#include "support/prelude.h"

namespace support {

/// `size` zero bytes, gzipped: a third of a megabyte that decodes to 300 MB. Serve it with
/// "Content-Encoding: gzip" to show a client bounds what it reads without the test holding it.
std::string gzippedZeros(std::size_t size);

/// A JSON value nested `depth` lists deep around `inner`.
std::string nestedJson(std::size_t depth, const std::string& inner = "1");

}  // namespace support
