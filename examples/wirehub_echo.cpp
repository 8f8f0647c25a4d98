// A TCP server on loopback that sends every frame back to the client that sent it, after both
// have proved they hold the key in $WIREHUB_KEY.
//
//   WIREHUB_KEY=... wirehub-echo --port 7300 [--self-check]
//
// With --self-check it also connects to itself, checks a few echoes and exits: 0 when all came
// back whole. Port 0 takes a free one.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/files.h"
#include "halvo/wirehub/clients.h"
#include "halvo/wirehub/servers.h"

namespace {

using halvo::wirehub::PickleCxn;

// The loop ends when readBytes gives nothing. An empty frame is still a value, so it is echoed
// like the rest. Each frame is written before the next is read, which keeps the echoes in order.
base::Task<> echo(std::shared_ptr<PickleCxn> cxn) {
  while (auto payload = co_await cxn->readBytes()) co_await cxn->writeBytes(std::move(*payload));
}

// Sets *status to 0 only at the very end. A mismatch returns early and a failure throws, and both
// leave the caller's 1 in place.
base::Task<> selfCheck(std::uint16_t port, std::string key, int* status) {
  halvo::wirehub::ClientTCP client;
  client.host = "127.0.0.1";
  client.port = port;
  client.authKey = key;
  co_await client.connect();
  const std::string frames[] = {"hello", "", std::string(100000, 'x')};
  for (const auto& frame : frames) co_await client.writeBytes(frame);
  for (const auto& frame : frames) {
    const auto back = co_await client.cxn->readBytes();
    // A connection that ended gives an empty optional, which also differs from the frame, even
    // from the empty one.
    if (back != frame) {
      std::cerr << "a frame of " << frame.size() << " bytes came back changed\n";
      co_return;
    }
  }
  // The server echoes this as plain bytes; the object is only put together again by readObj on the
  // client's side.
  co_await client.writeObj(base::Value(base::Record{{"n", 1}}));
  const auto object = co_await client.cxn->readObj();
  if (object != base::Value(base::Record{{"n", 1}})) co_return;
  std::cout << "echoed " << std::size(frames) + 1 << " frames\n";
  *status = 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint16_t> port;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--self-check") {
      check = true;
    } else {
      std::cerr << "usage: wirehub-echo --port N [--self-check]\n";
      return 2;
    }
  }
  const auto key = base::environmentValue("WIREHUB_KEY");
  if (!port || !key || key->empty()) {
    std::cerr << "wirehub-echo needs --port N and the key in WIREHUB_KEY\n";
    return 2;
  }

  boost::asio::io_context context;
  halvo::wirehub::ServerTCP server(echo, "127.0.0.1", *port, *key);
  int status = 1;
  // The lambda captures nothing and takes all it needs as parameters, because a coroutine copies
  // its parameters into its own frame, while captures would die with the temporary lambda.
  base::spawn(context.get_executor(),
              [](halvo::wirehub::ServerTCP* server, bool check, std::string key, int* status,
                 boost::asio::io_context* context) -> base::Task<> {
                // Listening comes first: with port 0 the real port is known only afterwards, and
                // both the message and the self-check need it.
                co_await server->listen();
                std::cout << "echoing on 127.0.0.1:" << server->port() << "\n" << std::flush;
                if (!check) co_return;
                try {
                  co_await selfCheck(server->port(), key, status);
                } catch (const std::exception& failure) {
                  std::cerr << "self-check failed: " << failure.what() << "\n";
                }
                // Makes run() return although the server is still listening.
                context->stop();
              }(&server, check, *key, &status, &context));
  context.run();
  return check ? status : 0;
}
