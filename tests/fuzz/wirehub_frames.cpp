// Whatever bytes a peer sends, the frame reader gives back exactly the frames they hold, ends
// cleanly or with one of its own errors, and allocates only for bytes that came. The first byte
// picks the header width and the read operation.
#include <boost/asio/io_context.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/files.h"
#include "base/json.h"
#include "halvo/wirehub/pickle_cxn.h"

namespace {

using namespace halvo::wirehub;

base::Task<> readAll(std::shared_ptr<PickleCxn> cxn, int mode, std::string* consumed) {
  const auto width = cxn->headerBytes();
  try {
    for (;;) {
      if (mode == 0) {
        const auto payload = co_await cxn->readBytes();
        if (!payload) co_return;
        *consumed += encodeHeader(payload->size(), width) + *payload;
      } else if (mode == 1) {
        (void)co_await cxn->readObj();
      } else {
        auto chunks = cxn->readBytesStreaming();
        std::string payload;
        std::uint64_t total = 0;
        while (auto chunk = co_await chunks.next()) {
          total = chunk->total;
          payload += chunk->bytes;
        }
        if (payload.size() != total) std::abort();
        *consumed += encodeHeader(total, width) + payload;
      }
    }
  } catch (const IncompleteReadError&) {
  } catch (const ConnectionClosedOK&) {
  } catch (const base::JsonError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 60000) return 0;
  const auto width = std::size_t{1} + data[0] % 8;
  const int mode = (data[0] / 8) % 3;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  base::FileDescriptor(fds[1]).writeAll(bytes);

  boost::asio::io_context context;
  auto stream = adoptSocket(context.get_executor(), fds[0]);
  auto cxn = std::make_shared<PickleCxn>(stream.reader, stream.writer, "key",
                                         CxnOptions{.headerBytes = width, .timeoutBody = {}});
  std::string consumed;
  base::spawn(context.get_executor(), readAll(cxn, mode, &consumed));
  context.run();
  // What was read as whole frames is a prefix of the input, byte for byte.
  if (mode != 1 && !bytes.starts_with(consumed)) std::abort();
  return 0;
}
