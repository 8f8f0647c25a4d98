#include "tessaline/console/questions.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <istream>
#include <memory>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"

namespace tessaline::console {

std::string questionText(const host::Question& question) {
  std::string text = question.text;
  if (question.choices.empty()) return text + ": ";
  text += question.several ? " (numbers, blank or comma between; empty to abandon)\n"
                           : " (a number; empty to abandon)\n";
  for (std::size_t at = 0; at < question.choices.size(); ++at) {
    text += fmt::format("  {:>3}) {}\n", at + 1, question.choices[at].first);
  }
  return text + "> ";
}

std::optional<Value> readAnswer(const host::Question& question, std::string_view line,
                                bool* abandoned) {
  *abandoned = false;
  const std::string typed(trim(line));
  if (question.choices.empty()) {
    if (typed == "q") *abandoned = true;
    return typed == "q" ? std::nullopt : std::optional<Value>(std::string(line));
  }
  if (typed.empty() || typed == "q") {
    *abandoned = true;
    return std::nullopt;
  }
  std::string spaced = typed;
  std::ranges::replace(spaced, ',', ' ');
  List picked;
  for (const auto& word : split(spaced, " ")) {
    if (word.empty()) continue;
    const auto number = parseInteger(word);
    if (!number || *number < 1 || *number > static_cast<std::int64_t>(question.choices.size())) {
      return std::nullopt;
    }
    picked.push_back(question.choices[static_cast<std::size_t>(*number - 1)].second);
  }
  if (picked.empty()) return std::nullopt;
  if (question.several) return Value(std::move(picked));
  if (picked.size() != 1) return std::nullopt;
  return picked.front();
}

namespace {

Task<host::Answers> ask(Executor executor, std::vector<host::Question> questions) {
  asio::posix::stream_descriptor input(executor, ::dup(STDIN_FILENO));
  asio::streambuf buffer;
  Record answers;
  for (const auto& question : questions) {
    while (true) {
      log::print(questionText(question));
      std::string line;
      try {
        co_await asio::async_read_until(input, buffer, '\n', asio::use_awaitable);
      } catch (const boost::system::system_error& failure) {
        rethrowIfCancelled(failure);
        co_return std::nullopt;  // the end of input
      }
      std::istream stream(&buffer);
      std::getline(stream, line);
      bool abandoned = false;
      auto answer = readAnswer(question, line, &abandoned);
      if (abandoned) co_return std::nullopt;
      if (answer) {
        answers.set(question.text, std::move(*answer));
        break;
      }
      log::print("No such choice.");
    }
  }
  co_return answers;
}

}  // namespace

host::Asker terminalAsker(Executor executor) {
  return [executor](std::vector<host::Question> questions) {
    return ask(executor, std::move(questions));
  };
}

}  // namespace tessaline::console
