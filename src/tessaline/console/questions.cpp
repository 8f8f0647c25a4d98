/*
 * Turns an order picker's questions into text and typed lines into values. The asker that
 * terminalAsker() gives runs ask(), which prints each question, reads a line through the reader
 * and repeats the question until the line is an answer. Answers gather in one record, and
 * abandoning any question drops those already given.
 */
#include "tessaline/console/questions.h"

#include <fmt/format.h>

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
    // Free text: only "q" abandons. An empty line is an answer here, and the line is kept with its
    // blanks.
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
  // "1, 3" becomes "1  3", whose empty middle word is skipped; the values at indexes 0 and 2 are
  // picked.
  for (const auto& word : split(spaced, " ")) {
    if (word.empty()) continue;
    const auto number = parseInteger(word);
    if (!number || *number < 1 || *number > static_cast<std::int64_t>(question.choices.size())) {
      return std::nullopt;
    }
    picked.push_back(question.choices[static_cast<std::size_t>(*number - 1)].second);
  }
  // A line of commas alone names nothing but does not abandon, so the question is asked again.
  if (picked.empty()) return std::nullopt;
  if (question.several) return Value(std::move(picked));
  if (picked.size() != 1) return std::nullopt;
  return picked.front();
}

namespace {

Task<host::Answers> ask(LineReader read, std::vector<host::Question> questions) {
  Record answers;
  for (const auto& question : questions) {
    // The last line of the question is the prompt its answer is typed after.
    const std::string text = questionText(question);
    // With choices the cut leaves "> " as the prompt.
    const std::size_t cut = text.rfind('\n');
    while (true) {
      if (cut != std::string::npos) log::print(text.substr(0, cut));
      const auto line = co_await read(cut == std::string::npos ? text : text.substr(cut + 1));
      if (!line) co_return std::nullopt;
      bool abandoned = false;
      auto answer = readAnswer(question, *line, &abandoned);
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

host::Asker terminalAsker(LineReader read) {
  // The coroutine takes the reader and the questions by value, so both outlive its waits.
  return [read = std::move(read)](std::vector<host::Question> questions) {
    return ask(read, std::move(questions));
  };
}

}  // namespace tessaline::console
