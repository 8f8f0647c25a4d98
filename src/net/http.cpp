// The HTTP client on libcurl. Each transfer drives its own multi handle, so that a stop request
// from the worker that runs it is noticed within a poll interval; the handles go back to a pool
// and keep their connections open for the next request.
#include "net/http.h"

#include <curl/curl.h>

#include <ctime>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "base/number.h"
#include "base/text.h"
#include "base/worker.h"

namespace net {

namespace {

// How often a transfer looks whether its worker was asked to stop or its time is up.
constexpr int kStopPollMilliseconds = 50;
// How long a transfer must hear nothing, in real time, before it counts as only waiting.
constexpr auto kQuietSpell = std::chrono::milliseconds(kStopPollMilliseconds);
constexpr long kMaxRedirects = 10;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

/// One easy handle with the multi handle that drives it; the multi handle holds the open
/// connections between transfers.
struct Transfer {
  std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
};

/// The URL with the query pairs added to its own query, before any fragment.
std::string urlWithQuery(const HttpRequest& request) {
  if (request.query.empty()) return request.url;
  std::string url = request.url;
  std::string fragment;
  if (const auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  if (url.find('?') == std::string::npos) {
    url += '?';
  } else if (url.back() != '?' && url.back() != '&') {
    url += '&';
  }
  return url + encodeQuery(request.query) + fragment;
}

/// The host for messages: never the user, password, path or query of the URL.
std::string hostOf(const std::string& url) {
  std::string host = "the server";
  CURLU* parsed = curl_url();
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
    curl_free(part);
    if (curl_url_get(parsed, CURLUPART_PORT, &part, 0) == CURLUE_OK)
      host += std::string(":") + part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return host;
}

/// Blanks out every secret that a library message might quote back.
std::string scrubbed(std::string message, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // Short values ("1", "en") would blank out ordinary words and hide nothing of worth.
    if (secret.size() >= 3) message = replaceAll(message, secret, "***");
  }
  return message;
}

/// What a request may reveal, should curl name it in an error.
std::vector<std::string> secretsOf(const HttpRequest& request, const std::string& url,
                                   const std::optional<std::string>& proxy) {
  std::vector<std::string> secrets;
  if (const auto mark = url.find('?'); mark != std::string::npos) {
    secrets.push_back(url.substr(mark + 1));
  }
  for (const auto& [name, value] : request.query) {
    secrets.push_back(value);
    secrets.push_back(percentEncode(value));
  }
  // The host is named in every message anyway.
  for (const auto& [name, value] : request.headers)
    if (!equalsIgnoreCase(name, "Host")) secrets.push_back(value);
  const auto addCredentials = [&](std::string_view address) {
    const auto userinfo = credentialsOf(address);
    if (userinfo.empty()) return;
    secrets.emplace_back(userinfo);
    if (const auto colon = userinfo.find(':'); colon != std::string_view::npos) {
      secrets.emplace_back(userinfo.substr(colon + 1));
      secrets.push_back(percentDecode(userinfo.substr(colon + 1)));
    }
  };
  addCredentials(url);
  if (proxy) {
    secrets.push_back(*proxy);
    addCredentials(*proxy);
  }
  return secrets;
}

/// The state of one exchange that curl's callbacks write into.
struct Exchange {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  std::exception_ptr failure;
  bool headDelivered = false;
  bool tooLong = false;
  std::size_t received = 0;  ///< Bytes of headers and body, so that a silence can be told.

  /// Hands the final status and headers to onHead, once.
  void deliverHead() {
    if (headDelivered || !request->onHead) return;
    headDelivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    request->onHead(static_cast<int>(status), response.headers);
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<Exchange*>(self);
    const std::string_view line(data, size * count);
    exchange.received += line.size();
    // A new status line starts the headers of a redirect's target or a final answer afresh.
    if (line.starts_with("HTTP/")) {
      exchange.response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      exchange.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                             std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
  }

  static size_t onData(char* data, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<Exchange*>(self);
    const std::string_view piece(data, size * count);
    exchange.received += piece.size();
    try {
      exchange.deliverHead();
      if (!exchange.request->onBody) {
        if (piece.size() > exchange.request->maxBody - exchange.response.body.size()) {
          exchange.tooLong = true;
          return CURL_WRITEFUNC_ERROR;
        }
        exchange.response.body.append(piece);
        return piece.size();
      }
      exchange.request->onBody(piece);
    } catch (...) {
      exchange.failure = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
    return piece.size();
  }
};

long milliseconds(Duration span) {
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(span).count());
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

/// The moment of an HTTP date in any of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT",
/// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994", all in UTC.
std::optional<Instant> httpDate(std::string_view text, Instant now) {
  const std::string copy(text);
  const auto read = [&](const char* format, std::tm& parts) {
    parts = {};
    const char* end = strptime(copy.c_str(), format, &parts);
    return end != nullptr && *end == '\0';
  };
  std::tm parts{};
  if (!read("%a, %d %b %Y %H:%M:%S GMT", parts) && !read("%a %b %d %H:%M:%S %Y", parts)) {
    if (!read("%A, %d-%b-%y %H:%M:%S GMT", parts)) return std::nullopt;
    // Two digits of year: the nearest such year not more than fifty years ahead.
    const int thisYear = static_cast<int>(
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
    int year = thisYear / 100 * 100 + (parts.tm_year + 1900) % 100;
    if (year > thisYear + 50) year -= 100;
    parts.tm_year = year - 1900;
  }
  return Instant(std::chrono::seconds(timegm(&parts)));
}

}  // namespace

std::optional<Duration> retryAfter(const HttpResponse& response, Instant now) {
  // Beyond a day is no wait a console keeps to; a day stands for it, past 64 bits too.
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const auto given = response.header("Retry-After");
  if (!given) return std::nullopt;
  const auto text = trim(*given);
  if (!text.empty() && allDigits(text)) {
    const auto seconds = outsideIntegerOrNothing(text, IntegerKind::count);
    return std::chrono::seconds(seconds ? std::min(*seconds, kDay) : kDay);
  }
  const auto at = httpDate(text, now);
  if (!at) return std::nullopt;
  return *at > now ? std::min<Duration>(*at - now, std::chrono::seconds(kDay)) : Duration::zero();
}

std::string waitText(Duration wait) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  if (seconds < 120) return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
  if (seconds < 2 * 3600) return fmt::format("{} minutes", (seconds + 59) / 60);
  return fmt::format("{} hours", (seconds + 3599) / 3600);
}

struct HttpClient::Session {
  explicit Session(HttpOptions options) : options(std::move(options)) {
    initialiseCurlOnce();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Session::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Session::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (this->options.keepCookies) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    idle.clear();
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Session*>(self)->locks[data % kLockCount].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Session*>(self)->locks[data % kLockCount].unlock();
  }

  std::unique_ptr<Transfer> take() {
    {
      const std::lock_guard guard(poolMutex);
      if (!idle.empty()) {
        auto transfer = std::move(idle.back());
        idle.pop_back();
        return transfer;
      }
    }
    auto transfer = std::make_unique<Transfer>();
    if (!transfer->multi || !transfer->easy) throw HttpError("Could not set up an HTTP transfer");
    return transfer;
  }

  void giveBack(std::unique_ptr<Transfer> transfer) {
    // Neither a reset nor the clean-up frees the list of cookie files; this does, and leaves the
    // shared cookies alone.
    if (options.keepCookies) curl_easy_setopt(transfer->easy.get(), CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(transfer->easy.get());
    const std::lock_guard guard(poolMutex);
    idle.push_back(std::move(transfer));
  }

  static constexpr int kLockCount = 8;
  const HttpOptions options;
  CURLSH* share = nullptr;
  std::mutex locks[kLockCount];
  std::mutex poolMutex;
  std::vector<std::unique_ptr<Transfer>> idle;
};

HttpClient::HttpClient(HttpOptions options)
    : session_(std::make_shared<Session>(std::move(options))) {}

HttpResponse HttpClient::sendBlocking(const HttpRequest& request) const {
  const auto url = urlWithQuery(request);
  const auto& options = session_->options;
  const auto host = hostOf(url);
  const auto failed = [&](std::string_view cause) {
    return HttpError(scrubbed(fmt::format("Request to {} failed: {}", host, cause),
                              secretsOf(request, url, options.proxy)));
  };

  TextPairs headers = request.headers;
  for (const auto& [name, value] : options.headers) {
    const auto given = [&](const auto& pair) { return equalsIgnoreCase(pair.first, name); };
    if (std::ranges::none_of(request.headers, given)) headers.emplace_back(name, value);
  }
  SlistPtr headerList;
  for (const auto& [name, value] : headers) {
    // "Name;" is curl's way of sending a header whose value is empty.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    // The list keeps its head once it has one; own whichever head it now has.
    curl_slist* head = headerList.release();
    curl_slist* extended = curl_slist_append(head, line.c_str());
    headerList.reset(extended ? extended : head);
    if (!extended) throw failed("out of memory");
  }

  auto transfer = session_->take();
  CURL* easy = transfer->easy.get();
  Exchange exchange;
  exchange.request = &request;
  exchange.easy = easy;
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SHARE, session_->share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   std::max(1L, milliseconds(request.connectTimeout)));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   request.timeout ? std::max(1L, milliseconds(*request.timeout)) : 0L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (request.decodeContent) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // The cookies live in the share; the empty file name only turns the engine on.
  if (options.keepCookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  if (options.proxy) curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy->c_str());
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
  }

  CURLM* multi = transfer->multi.get();
  curl_multi_add_handle(multi, easy);
  // Whatever happens, the easy handle leaves the multi handle before either is reused.
  struct Detach {
    Session& session;
    std::unique_ptr<Transfer>& transfer;
    ~Detach() {
      curl_multi_remove_handle(transfer->multi.get(), transfer->easy.get());
      session.giveBack(std::move(transfer));
    }
  } detach{*session_, transfer};

  // The time-out is kept on the shared clock as well as by curl, so that a test's clock reaches
  // it; curl's, in real time, stays as a backstop.
  const auto deadline = request.timeout ? std::optional(steadyNow() + *request.timeout)
                                        : std::optional<SteadyInstant>();
  const auto timedOut = [&](Duration waited) {
    const auto what = exchange.received == 0 ? "no answer" : "its answer did not end";
    return HttpTimeout(
        scrubbed(fmt::format("Request to {} failed: {} within {}", host, what, waitText(waited)),
                 secretsOf(request, url, options.proxy)),
        waited);
  };
  std::optional<OutsideWait> waiting;
  std::size_t heard = 0;
  auto lastHeard = std::chrono::steady_clock::now();
  CURLcode result = CURLE_OK;
  for (int running = 1; running > 0;) {
    if (const auto code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      throw failed(curl_multi_strerror(code));
    }
    if (running > 0) {
      curl_multi_poll(multi, nullptr, 0, kStopPollMilliseconds, nullptr);
      throwIfWorkerStopped();
      if (deadline && steadyNow() >= *deadline) throw timedOut(*request.timeout);
      const auto at = std::chrono::steady_clock::now();
      if (exchange.received != heard || (waiting && waiting->stale())) {
        heard = exchange.received;
        lastHeard = at;
        waiting.reset();
      } else if (!waiting && at - lastHeard >= kQuietSpell) {
        waiting.emplace(deadline);
      }
    }
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }

  if (exchange.failure) std::rethrow_exception(exchange.failure);
  if (exchange.tooLong) {
    throw failed(fmt::format("its reply is longer than {} bytes", request.maxBody));
  }
  if (result == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    const bool connecting = connected == 0 && exchange.received == 0;
    throw timedOut(!request.timeout || (connecting && request.connectTimeout < *request.timeout)
                       ? request.connectTimeout
                       : *request.timeout);
  }
  if (result != CURLE_OK) throw failed(errorText[0] != 0 ? errorText : curl_easy_strerror(result));
  exchange.deliverHead();
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<int>(status);
  return std::move(exchange.response);
}

namespace {
// A coroutine of its own, so that its frame holds a copy of the client from the call on.
Task<HttpResponse> sendOnWorker(HttpClient client, HttpRequest request) {
  // The worker marks the transfer as OutsideWork, and the transfer marks its silences.
  co_return co_await onWorker([&] { return client.sendBlocking(request); });
}
}  // namespace

Task<HttpResponse> HttpClient::send(HttpRequest request) const {
  return sendOnWorker(*this, std::move(request));
}

}  // namespace net
