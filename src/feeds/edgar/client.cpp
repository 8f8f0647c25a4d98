/*
 * Fetches company records, filing lists, exhibits, XBRL data, company facts, Form 4 and 13F
 * documents from the SEC over blocking HTTP. The public calls build a path, turn it into a URL
 * with wwwUrl() or dataUrl(), and send it through get(), which applies the identity, the service's
 * pause and the rate gate and turns failures into SecError. The bodies go to parsers in
 * documents.h and xbrl.h. The identity, the ticker list and the parsed filings are shared between
 * threads under one mutex, which is released before a request is sent.
 */
#include "feeds/edgar/client.h"

#include <fmt/format.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "base/worker.h"
#include "feeds/edgar/documents.h"
#include "feeds/edgar/rategate.h"
#include "net/pause.h"

namespace feeds::edgar {
namespace {

// An empty variable counts as an unset one. The text is copied out because a later change to the
// environment may overwrite what getenv() points to.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The folder's name drops the accession number's dashes: CIK 12345 with "0001234567-23-000045"
// gives "/Archives/edgar/data/12345/000123456723000045/".
std::string folderOf(std::int64_t cik, std::string_view accession) {
  return fmt::format("/Archives/edgar/data/{}/{}/", cik, replaceAll(accession, "-", ""));
}

// The text becomes part of a URL path, so it may hold no slash, dot or percent sign, and no more
// than 30 characters.
bool isAccession(std::string_view text) {
  return !text.empty() && text.size() <= 30 &&
         std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c) || c == '-'; });
}

/// The path of a filing's own page: "<folder>/<accession>-index.htm".
std::string indexPath(const Filing& filing) {
  // Checked before any path is built, so filingUrl() and exhibits() throw on such a filing without
  // sending a request.
  require(isAccession(filing.accession), "A filing's accession number holds digits and dashes");
  return folderOf(filing.cik, filing.accession) + filing.accession + "-index.htm";
}

/// A request not sent because the service asked for a pause that is still running.
SecError pausedError(int askedBy, Duration left) {
  // A pause asked for by any status other than 503 is worded as a rate limit.
  return SecError(fmt::format(
      "{}: it asked for a pause; ask again in {}",
      askedBy == 503 ? "SEC is unavailable (HTTP 503)" : "SEC rate limit reached (HTTP 429)",
      net::waitText(left)));
}

/// What an answer outside 2xx tells, `wait` being the pause it started.
SecError statusError(const net::HttpResponse& response, std::optional<Duration> wait,
                     const std::string& shown) {
  switch (response.status) {
    case 403:
      return SecError("SEC refused the request (HTTP 403): check sec_identity, or wait a while");
    case 429:
      // Without a pause the service gave no waiting time that could be used, so the text names
      // none.
      if (!wait) return SecError("SEC rate limit reached (HTTP 429): wait a while and try again");
      return SecError(fmt::format("SEC rate limit reached (HTTP 429): it asks to wait {}",
                                  net::waitText(*wait)));
    case 404:
      return SecError(fmt::format("SEC has no such document (HTTP 404): {}", shown));
    default:
      if (wait) {
        return SecError(fmt::format("SEC is unavailable (HTTP {}) for {}: it asks to wait {}",
                                    response.status, shown, net::waitText(*wait)));
      }
      return SecError(fmt::format("SEC request failed (HTTP {}): {}", response.status, shown));
  }
}

}  // namespace

std::string Company::display() const { return fmt::format("{} [{}]", name, cik); }

std::string paddedCik(std::int64_t cik) { return fmt::format("{:010d}", cik); }

// The options and both hosts are settled in the constructor and only read afterwards, so the calls
// read them without the mutex.
struct Client::Impl {
  ClientOptions options;
  net::HttpClient http;
  std::string www;
  std::string data;

  RateGate gate;
  /// After a 429 that said how long to wait, nothing is asked before it is over.
  net::ServicePause pause;

  std::mutex mutex;  // guards what follows
  std::string identity;
  std::optional<std::map<std::string, TickerEntry>> tickers;
  std::deque<std::pair<std::string, std::shared_ptr<const XbrlFiling>>> parsed;

  // `gate` reads the member `options`, as `chosen` has been moved from by then. Members are
  // initialized in the order they are declared, so `options` must stay above `gate`.
  Impl(ClientOptions chosen, net::HttpClient client)
      : options(std::move(chosen)), http(std::move(client)), gate(options.requestsPerSecond) {}
};

Client::Client(ClientOptions options, net::HttpClient http)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(http))) {
  auto base = impl_->options.baseUrl ? impl_->options.baseUrl : environment("TESSALINE_SEC_URL");
  // The paths begin with a slash, so a base that kept its own would give "//files/...".
  if (base) {
    while (base->ends_with('/')) base->pop_back();
    impl_->www = impl_->data = *base;
  } else {
    impl_->www = "https://www.sec.gov";
    impl_->data = "https://data.sec.gov";
  }
  // Comes after impl_ is built, as defaultIdentity() reads the options from it. No lock is needed
  // while no other thread can hold the client.
  impl_->identity = defaultIdentity();
}

// Defined here, where Impl is complete: the unique_ptr in the header could not destroy a type that
// is only declared.
Client::~Client() = default;

// Reads the environment anew at each call, and only when the options name no identity.
std::string Client::defaultIdentity() const {
  return impl_->options.identity ? *impl_->options.identity
                                 : environment("TESSALINE_SEC_IDENTITY").value_or("");
}

void Client::setIdentity(const std::string& identity) {
  auto chosen = std::string(trim(identity));
  // A setting removed gives the identity back to the options or the environment, as they are now.
  if (chosen.empty()) chosen = defaultIdentity();
  // Taken after the default has been looked up, so it covers the assignment alone. A request
  // already under way keeps the identity it copied.
  std::lock_guard lock(impl_->mutex);
  impl_->identity = std::move(chosen);
}

std::string Client::wwwUrl(std::string_view path) const { return impl_->www + std::string(path); }
std::string Client::dataUrl(std::string_view path) const { return impl_->data + std::string(path); }

std::optional<std::string> Client::get(const std::string& url, bool missingIsAbsent) {
  std::string identity;
  {
    // Copied under the lock and used outside it, so one worker's slow request never keeps the
    // others from the identity, the tickers or the parsed filings.
    std::lock_guard lock(impl_->mutex);
    identity = impl_->identity;
  }
  if (identity.empty()) {
    throw SecError(
        "The SEC asks every client to name itself: set sec_identity (or TESSALINE_SEC_IDENTITY) "
        "to a name and e-mail address");
  }
  throwIfWorkerStopped();
  const auto shown = withoutCredentials(url);
  // Looked at before the gate, so a request refused because of a running pause takes no turn from
  // those that may be sent.
  if (const auto left = impl_->pause.remaining()) throw pausedError(impl_->pause.askedBy(), *left);
  impl_->gate.pass();
  log::debug("[sec] GET {}", shown);
  net::HttpResponse response;
  try {
    response = impl_->http.sendBlocking(
        {.url = url,
         .headers = {{"User-Agent", identity}, {"Accept-Encoding", "gzip, deflate"}},
         .timeout = impl_->options.timeout,
         .maxBody = impl_->options.maxReply});
  } catch (const net::HttpTimeout& error) {
    // Kept apart from other failures as NoAnswer, which is still a SecError: a caller that catches
    // only SecError gets both.
    throw NoAnswer(fmt::format("SEC did not answer in time for {}: {}", shown, error.what()));
  } catch (const net::HttpError& error) {
    throw SecError(fmt::format("SEC request for {} failed: {}", shown, error.what()));
  }
  if (response.ok()) return std::move(response.body);
  // Comes before the pause is consulted: a 404 the caller expects is an answer, not a failure.
  if (response.status == 404 && missingIsAbsent) return std::nullopt;
  // keep() sees each response that ends as an error, and the wait it returns goes into the error's
  // text.
  throw statusError(response, impl_->pause.keep(response), shown);
}

Company Client::company(const std::string& ticker) {
  // Brought to the form of the list's keys, which parseTickers() puts in upper case: " brk.b"
  // becomes "BRK-B".
  auto wanted = toUpper(trim(ticker));
  std::replace(wanted.begin(), wanted.end(), '.', '-');
  // The list is large and changes rarely, so it is kept for the client's life.
  bool loaded;
  {
    std::lock_guard lock(impl_->mutex);
    loaded = impl_->tickers.has_value();
  }
  if (!loaded) {
    // get() returns nullopt only when `missingIsAbsent` is set, so its result can be dereferenced
    // here; a 404 throws instead.
    auto list = parseTickers(*get(wwwUrl("/files/company_tickers.json")));
    std::lock_guard lock(impl_->mutex);
    // Two workers may both have found no list and fetched one. The first to store its list wins
    // and the other's is dropped.
    if (!impl_->tickers) impl_->tickers = std::move(list);
  }
  // The list is never taken away once stored, so it is there whichever worker fetched it.
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->tickers->find(wanted);
  if (found == impl_->tickers->end()) throw SecError(fmt::format("Company not found: {}", wanted));
  return {.cik = found->second.cik, .name = found->second.title, .tickers = found->second.tickers};
}

Company Client::company(std::int64_t cik) {
  require(cik > 0 && cik <= 9'999'999'999, "A CIK has at most ten digits");
  auto submissions =
      parseSubmissions(*get(dataUrl(fmt::format("/submissions/CIK{}.json", paddedCik(cik)))), true,
                       fmt::format("CIK {}", cik));
  // The parser gives 0 when the page holds no usable CIK; the one asked for takes its place.
  if (submissions.company.cik == 0) submissions.company.cik = cik;
  return submissions.company;
}

std::vector<Filing> Client::filings(const Company& company, const FilingQuery& query) {
  const auto matches = [&](const Filing& filing) {
    // A query for one accession number that names none matches nothing, rather than everything.
    if (query.onlyAccession && (query.accession.empty() || filing.accession != query.accession)) {
      return false;
    }
    // Without `amendments`, an amended form is still found when it is asked for by its own name:
    // "10-K/A" matches the form "10-K/A" but not "10-K".
    if (!query.amendments && filing.isAmendment() &&
        (query.form.empty() || filing.form != query.form)) {
      return false;
    }
    if (query.form.empty()) return true;
    return filing.form == query.form || (query.amendments && filing.form == query.form + "/A");
  };
  auto first = parseSubmissions(
      *get(dataUrl(fmt::format("/submissions/CIK{}.json", paddedCik(company.cik)))), true,
      company.display());
  std::vector<Filing> found;
  // Moves the matching filings out of the list it is given, so that list is not to be read
  // afterwards.
  const auto take = [&](std::vector<Filing>& filings, const Company& owner) {
    for (auto& filing : filings) {
      // Older pages carry no company, so their filings get the CIK of the first page, else that of
      // the caller's company.
      filing.cik = owner.cik ? owner.cik : company.cik;
      if (matches(filing)) found.push_back(std::move(filing));
    }
  };
  take(first.filings, first.company);
  // Older pages each cost a request. They are passed over when the one accession number asked for
  // is already found.
  if (query.fullLoad && !(query.onlyAccession && !found.empty())) {
    for (const auto& page : first.pages) {
      if (query.limit && found.size() >= query.limit) break;
      log::info("[sec] Fetching older filings of {}: {}", company.display(), page);
      auto older =
          parseSubmissions(*get(dataUrl("/submissions/" + page)), false, company.display());
      take(older.filings, first.company);
    }
  }
  // A page is taken whole, so the last one may overshoot: with a limit of 5, 3 found and 4 more on
  // the next page make 7, cut to the first 5. A limit of 0 means none.
  if (query.limit && found.size() > query.limit) found.resize(query.limit);
  return found;
}

std::string Client::filingUrl(const Filing& filing) const {
  return withoutCredentials(wwwUrl(indexPath(filing)));
}

std::vector<Client::Exhibit> Client::exhibits(const Filing& filing) {
  return parseExhibits(*get(wwwUrl(indexPath(filing))));
}

std::shared_ptr<const XbrlFiling> Client::xbrl(const Filing& filing) {
  // Gives null where the other calls throw, so a filing with an unusable accession number counts
  // as one without XBRL.
  if (!isAccession(filing.accession)) return nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [accession, parsed] : impl_->parsed) {
      if (accession == filing.accession) return parsed;
    }
  }
  const auto folder = wwwUrl(folderOf(filing.cik, filing.accession));
  const auto names = parseFolderIndex(*get(folder + "index.json"));
  // The first name in the index's order that passes the test, or an empty one when none does.
  const auto named = [&](auto test) -> std::string {
    for (const auto& name : names) {
      if (test(name)) return name;
    }
    return "";
  };
  auto instance = named([](const std::string& name) { return name.ends_with("_htm.xml"); });
  if (instance.empty()) {
    // Before inline XBRL the instance was "<ticker>-<yyyymmdd>.xml".
    instance = named([](const std::string& name) {
      // The shortest name that fits has 14 characters, as "a-20181231.xml": its stem has 10, with
      // the dash at index 1 and the eight digits after it. The length check also keeps the indexes
      // below within the stem.
      if (!name.ends_with(".xml") || name.size() < 14) return false;
      const auto stem = std::string_view(name).substr(0, name.size() - 4);
      return stem[stem.size() - 9] == '-' && allDigits(stem.substr(stem.size() - 8));
    });
  }
  if (instance.empty()) return nullptr;
  log::info("[sec] Fetching the XBRL of CIK {} {} ({})", filing.cik, filing.form, filing.accession);
  XbrlDocuments documents;
  // A document the index names and the server sends empty is a broken filing, not one it lacks.
  const auto fetch = [&](std::string& text, std::string& keptName, const std::string& name) {
    keptName = name;
    // A document the index does not name leaves its text empty, and parsing goes on without it.
    if (name.empty()) return;
    text = *get(folder + name);
    if (trim(text).empty())
      throw SecError(
          fmt::format("SEC sent an empty document: {}", withoutCredentials(folder + name)));
  };
  fetch(documents.instance, documents.names.instance, instance);
  fetch(documents.schema, documents.names.schema,
        named([](const std::string& name) { return name.ends_with(".xsd"); }));
  fetch(documents.presentation, documents.names.presentation,
        named([](const std::string& name) { return name.ends_with("_pre.xml"); }));
  fetch(documents.labels, documents.names.labels,
        named([](const std::string& name) { return name.ends_with("_lab.xml"); }));
  fetch(documents.filingSummary, documents.names.filingSummary,
        named([](const std::string& name) { return name == "FilingSummary.xml"; }));
  std::shared_ptr<const XbrlFiling> parsed;
  try {
    parsed = XbrlFiling::parse(documents);
  } catch (const XbrlError& error) {
    throw SecError(fmt::format("XBRL of {} unreadable: {}", filing.accession, error.what()));
  }
  std::lock_guard lock(impl_->mutex);
  // Another worker may have stored the same filing meanwhile; the lookup above then finds the
  // older entry. Filings leave from the front, but a caller's shared pointer keeps its filing
  // alive. With `keptFilings` at 0 nothing stays.
  impl_->parsed.emplace_back(filing.accession, parsed);
  while (impl_->parsed.size() > impl_->options.keptFilings) impl_->parsed.pop_front();
  return parsed;
}

std::shared_ptr<const CompanyFacts> Client::facts(const Company& company) {
  log::info("[sec] Fetching the company facts of {}", company.display());
  // A 404 means the service has no facts for this company and gives null; other failures still
  // throw.
  auto body =
      get(dataUrl(fmt::format("/api/xbrl/companyfacts/CIK{}.json", paddedCik(company.cik))), true);
  if (!body) return nullptr;
  try {
    return CompanyFacts::parse(std::move(*body),
                               fmt::format("The SEC's company facts of {}", company.display()));
  } catch (const XbrlError& error) {
    throw SecError(error.what());
  }
}

std::optional<Form4> Client::form4(const Filing& filing) {
  require(isAccession(filing.accession), "A filing's accession number holds digits and dashes");
  // "xslF345X05/form4.xml" is the rendered page; the raw document is the name alone.
  auto name = filing.primaryDocument;
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  // With the folders cut off, "." and ".." or odd characters may remain, and these must not reach
  // the URL.
  if (!isPlainFileName(name)) throw SecError("The filing's document name leaves its folder");
  return parseForm4(*get(wwwUrl(folderOf(filing.cik, filing.accession) + name)));
}

Report13F Client::report13F(const Filing& filing) {
  require(isAccession(filing.accession), "A filing's accession number holds digits and dashes");
  const auto folder = wwwUrl(folderOf(filing.cik, filing.accession));
  const auto names = parseFolderIndex(*get(folder + "index.json"));
  std::string table;
  // The table's file name is the filer's choice, so the first XML document that is neither the
  // cover nor the summary is taken.
  for (const auto& name : names) {
    if (name.ends_with(".xml") && name != "primary_doc.xml" && name != "FilingSummary.xml") {
      table = name;
      break;
    }
  }
  const auto cover = *get(folder + "primary_doc.xml");
  const auto holdings = table.empty() ? std::string() : *get(folder + table);
  // Values were reported in thousands of dollars until the start of 2023.
  return parse13F(cover, holdings, !filing.filingDate.empty() && filing.filingDate < "2023-01-03");
}

std::optional<Filing> Client::previous13F(const Company& company, const Filing& filing) {
  const auto list = filings(company, {.form = "13F-HR"});
  auto at = std::find_if(list.begin(), list.end(),
                         [&](const Filing& other) { return other.accession == filing.accession; });
  if (at == list.end()) return std::nullopt;
  for (++at; at != list.end(); ++at) {
    // A second filing for the same period is passed over: from 2023-09-30, another 2023-09-30 is
    // skipped and 2023-06-30 taken.
    if (at->reportDate < filing.reportDate) return *at;
  }
  return std::nullopt;
}

}  // namespace feeds::edgar
