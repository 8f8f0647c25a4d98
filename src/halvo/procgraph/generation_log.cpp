#include "halvo/procgraph/generation_log.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"

namespace halvo::procgraph {

namespace {

/// Set once in a worker, before its event loop starts; read by the sink on that same thread.
std::string& givenName() {
  static std::string name;
  return name;
}

std::string processName() {
  if (!givenName().empty()) return givenName();
  std::string name(16, '\0');
#ifdef __linux__
  const auto fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const auto got = ::read(fd, name.data(), name.size());
    ::close(fd);
    name.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    return name;
  }
#endif
  return "";
}

/// "halvo.procgraph.procgraph" for a file under src/.
std::string moduleName(std::string_view file) {
  if (const auto src = file.rfind("src/"); src != std::string_view::npos)
    file.remove_prefix(src + 4);
  if (const auto dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);
  std::string name(file);
  std::replace(name.begin(), name.end(), '/', '.');
  return name;
}

class GenerationSink final : public base::log::Sink {
 public:
  explicit GenerationSink(int fd) : fd_(fd) {}
  ~GenerationSink() override {
    if (fd_ > 2) ::close(fd_);
  }

  void write(const base::log::Entry& entry) override {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(entry.time.time_since_epoch())
            .count() %
        1000;
    const auto local = fmt::localtime(std::chrono::system_clock::to_time_t(entry.time));
    auto line =
        fmt::format("{:>5}:{:<12} {:%Y-%m-%d %H:%M:%S}.{:03} | {:<8} | {}:{}:{} - {}\n", ::getpid(),
                    processName(), local, millis, base::log::nameOf(entry.level),
                    moduleName(entry.where.file_name()), functionName(entry.where.function_name()),
                    entry.where.line(), entry.message);
    // One write a line: appends from several processes land whole.
    (void)::write(fd_, line.data(), line.size());
  }

  void print(std::string_view text) override { (void)::write(1, text.data(), text.size()); }

 private:
  int fd_;
};

/// `signature` without its parameter list and what follows it: the bracket that closes last, and
/// the one that opens it, found by counting back past brackets of "(anonymous namespace)" and of
/// function types.
std::string_view withoutParameters(std::string_view signature) {
  const auto close = signature.rfind(')');
  if (close == std::string_view::npos) return signature;
  int depth = 0;
  for (std::size_t at = close + 1; at-- > 0;) {
    if (signature[at] == ')') ++depth;
    if (signature[at] == '(' && --depth == 0) return signature.substr(0, at);
  }
  return signature;
}

/// How the compiler names a lambda's class: "(anonymous class)", or "(lambda at file:1:2)".
bool isLambdaClass(std::string_view scope) {
  return scope == "(anonymous class)" || scope.starts_with("(lambda at ");
}

}  // namespace

std::string_view functionName(std::string_view signature) {
  // A template's arguments may follow in square brackets: "void f(T) [T = int]".
  if (signature.ends_with(']')) {
    int depth = 0;
    for (std::size_t at = signature.size(); at-- > 0;) {
      if (signature[at] == ']') ++depth;
      if (signature[at] == '[' && --depth == 0) {
        signature = base::trim(signature.substr(0, at));
        break;
      }
    }
  }
  signature = withoutParameters(signature);
  // A lambda's call operator is named after the function it is written in, so that a line logged
  // from a lambda says where it comes from: "f()::(anonymous class)::operator()" is f's. Only a
  // lambda at namespace scope, with no function around it, keeps "operator()".
  while (signature.ends_with("::operator()")) {
    const auto scope =
        signature.substr(0, signature.size() - std::string_view("::operator()").size());
    const auto open = scope.rfind("::(");
    if (open == std::string_view::npos || !isLambdaClass(scope.substr(open + 2))) break;
    const auto enclosing = scope.substr(0, open);
    if (!enclosing.ends_with(')')) break;
    signature = withoutParameters(enclosing);
  }
  if (const auto scope = signature.rfind("::"); scope != std::string_view::npos) {
    signature.remove_prefix(scope + 2);
  }
  if (const auto space = signature.rfind(' '); space != std::string_view::npos) {
    signature.remove_prefix(space + 1);
  }
  return signature;
}

void nameThisProcess(std::string name) { givenName() = std::move(name); }

void setUpPipelineLog() {
  static bool done = false;
  if (done) return;
  done = true;
  int fd = 2;
#ifdef __linux__
  const auto name = fmt::format("generation-{:%Y-%m-%d_%H-%M-%S}.log",
                                std::chrono::time_point_cast<std::chrono::seconds>(base::now()));
  fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) base::throwErrno("opening the pipeline's log " + name);
#endif
  base::log::setSink(std::make_shared<GenerationSink>(fd));
  base::log::setLevel(base::log::Level::info);
}

}  // namespace halvo::procgraph
