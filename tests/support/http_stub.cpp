/*
 * Runs an HTTP/1.1 server on a thread of its own while the test scripts routes and reads results
 * from another. One coroutine accepts connections and spawns another for each, which loops over
 * reading a request, recording it, choosing a reply and writing it. The threads share the routes,
 * recorded requests and connection count under one mutex. Routes need scripting before the client
 * asks, as a request that finds none gets a 404.
 */
#include "support/http_stub.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/task.h"
#include "base/text.h"

namespace support {

namespace {

using asio::ip::tcp;

// One of the two is in use: on() empties the replies when it sets a handler, and drops the handler
// when it queues a reply.
struct Route {
  std::deque<StubReply> replies;
  HttpStub::Handler handler;
};

std::string_view reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

/// Reads the request line and headers of `head`, which ends before the blank line.
StubRequest parseHead(std::string_view head) {
  StubRequest request;
  auto lines = split(head, "\r\n");
  const auto words = split(lines.at(0), " ");
  request.method = words.at(0);
  request.target = words.size() > 1 ? words[1] : "";
  std::string_view local = request.target;
  if (const auto scheme = local.find("://"); scheme != std::string_view::npos) {
    const auto slash = local.find('/', scheme + 3);
    local = slash == std::string_view::npos ? "/" : local.substr(slash);
  }
  const auto mark = local.find('?');
  request.path = std::string(local.substr(0, mark));
  if (mark != std::string_view::npos) request.query = std::string(local.substr(mark + 1));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(std::string(trim(std::string_view(lines[i]).substr(0, colon))),
                                 std::string(trim(std::string_view(lines[i]).substr(colon + 1))));
  }
  return request;
}

std::string render(const StubReply& reply) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  text.append(reasonOf(reply.status)).append("\r\n");
  bool hasLength = false;
  for (const auto& [name, value] : reply.headers) {
    hasLength = hasLength || equalsIgnoreCase(name, "Content-Length");
    text += name + ": " + value + "\r\n";
  }
  if (!hasLength) text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (reply.close) text += "Connection: close\r\n";
  return text + "\r\n" + reply.body;
}

}  // namespace

std::optional<std::string> StubRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

TextPairs StubRequest::queryPairs() const {
  TextPairs pairs;
  if (query.empty()) return pairs;
  // Items are split before decoding, so an encoded "&" or "=" stays inside its name or value.
  // "a=1&b" gives ("a", "1") and ("b", "").
  for (const auto& item : split(query, "&")) {
    const auto equals = item.find('=');
    pairs.emplace_back(percentDecode(item.substr(0, equals)),
                       equals == std::string::npos ? "" : percentDecode(item.substr(equals + 1)));
  }
  return pairs;
}

std::optional<std::string> StubRequest::queryValue(std::string_view name) const {
  for (const auto& [key, value] : queryPairs()) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct HttpStub::Impl {
  asio::io_context context;
  // Listening starts here, so clients can connect before the thread runs. Declared after the
  // context it uses, so it is destroyed first.
  tcp::acceptor acceptor{context, {asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<StubRequest> requests;
  int connections = 0;

  StubReply replyTo(const StubRequest& request) {
    Handler handler;
    {
      const std::lock_guard guard(mutex);
      requests.push_back(request);
      arrived.notify_all();
      const auto found = routes.find({request.method, request.path});
      if (found == routes.end()) {
        return {.status = 404,
                .body = "No reply scripted for " + request.method + " " + request.path};
      }
      auto& route = found->second;
      if (!route.handler) {
        // The last reply stays queued and repeats: A and B queued together give A, B, B. If B is
        // queued only after A went out, the next request still gets A, then B.
        auto reply = route.replies.front();
        if (route.replies.size() > 1) route.replies.pop_front();
        return reply;
      }
      // Copied so that the call happens after the lock is released: the handler may then use the
      // stub's own methods, which take the same mutex, and on() may replace it meanwhile.
      handler = route.handler;
    }
    return handler(request);
  }

  Task<> serve(tcp::socket socket) {
    int number = 0;
    {
      const std::lock_guard guard(mutex);
      number = ++connections;
    }
    std::string buffer;
    for (;;) {
      const auto headEnd = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer),
                                                           "\r\n\r\n", asio::use_awaitable);
      // headEnd counts the blank line: for "GET / HTTP/1.1" alone it is 18, and the head is the
      // first 14 bytes.
      auto request = parseHead(std::string_view(buffer).substr(0, headEnd - 4));
      buffer.erase(0, headEnd);
      request.connection = number;
      // Such a client may hold back its body until this interim answer, so it goes out before the
      // body is read.
      if (const auto expect = request.header("Expect");
          expect && equalsIgnoreCase(*expect, "100-continue")) {
        co_await asio::async_write(socket,
                                   asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                                   asio::use_awaitable);
      }
      const auto length = std::stoull(request.header("Content-Length").value_or("0"));
      // Only the missing part is read: with a length of 10 and 4 bytes already buffered, exactly 6
      // more.
      if (buffer.size() < length) {
        co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                  asio::transfer_exactly(length - buffer.size()),
                                  asio::use_awaitable);
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);

      const auto reply = replyTo(request);
      if (reply.hang) {
        // This timer never fires in practice; the coroutine stays suspended until the context is
        // destroyed with the stub.
        asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::use_awaitable);
      }
      const auto text = render(reply);
      co_await asio::async_write(socket, asio::buffer(text), asio::use_awaitable);
      const auto wantsClose = request.header("Connection");
      if (reply.close || (wantsClose && equalsIgnoreCase(*wantsClose, "close"))) co_return;
    }
  }

  Task<> acceptAll() {
    for (;;) {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      // A failing connection (the client went away) ends only itself.
      asio::co_spawn(context, serve(std::move(socket)), asio::detached);
    }
  }
};

HttpStub::HttpStub() : impl_(std::make_shared<Impl>()) {
  // The accept loop is queued before the thread starts, because run() returns at once when a
  // context has no work.
  asio::co_spawn(impl_->context, impl_->acceptAll(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

HttpStub::~HttpStub() {
  // The thread must end before impl_ goes, since it holds a raw pointer to it. stop() lets a
  // running handler finish, so one that blocks delays the join.
  impl_->context.stop();
  impl_->thread.join();
}

std::uint16_t HttpStub::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpStub::url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(pathAndQuery);
}

void HttpStub::on(std::string method, std::string path, StubReply reply) {
  const std::lock_guard guard(impl_->mutex);
  auto& route = impl_->routes[{std::move(method), std::move(path)}];
  route.handler = nullptr;
  route.replies.push_back(std::move(reply));
}

void HttpStub::on(std::string method, std::string path, Handler handler) {
  const std::lock_guard guard(impl_->mutex);
  auto& route = impl_->routes[{std::move(method), std::move(path)}];
  route.replies.clear();
  route.handler = std::move(handler);
}

std::vector<StubRequest> HttpStub::requests() const {
  const std::lock_guard guard(impl_->mutex);
  return impl_->requests;
}

bool HttpStub::waitForRequests(std::size_t count) const {
  std::unique_lock guard(impl_->mutex);
  // Counts all requests since the stub started, not since this call, and returns at once if enough
  // are already there.
  return impl_->arrived.wait_for(guard, std::chrono::seconds(5),
                                 [&] { return impl_->requests.size() >= count; });
}

int HttpStub::connections() const {
  const std::lock_guard guard(impl_->mutex);
  return impl_->connections;
}

}  // namespace support
