// The examples of docs/rules.md read and load as the page says.
#include <gmock/gmock.h>

#include <map>

#include "base/files.h"
#include "base/text.h"
#include "quentra/whenso_dsl.h"
#include "support/sandbox.h"
#include "tessaline/host/automation_templates.h"
#include "tessaline/host/automation_yaml.h"

namespace tessaline::host {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

/// The fenced blocks of the page by their language, in order.
std::multimap<std::string, std::string> fencedBlocks() {
  std::multimap<std::string, std::string> blocks;
  std::string language;
  std::string body;
  bool inside = false;
  for (const auto& line : split(readFile(support::sourcePath("docs/rules.md")), "\n")) {
    if (!inside && line.starts_with("```") && line.size() > 3) {
      language = line.substr(3);
      body.clear();
      inside = true;
    } else if (inside && line == "```") {
      blocks.emplace(language, body);
      inside = false;
    } else if (inside) {
      body += line + "\n";
    }
  }
  return blocks;
}

TEST(RulesPage, EveryExampleLoads) {
  const auto blocks = fencedBlocks();
  ASSERT_EQ(blocks.count("rule"), 1u);
  ASSERT_EQ(blocks.count("whenso"), 2u);
  ASSERT_EQ(blocks.count("yaml"), 1u);
  ASSERT_EQ(blocks.count("template"), 1u);
  for (const auto& line : split(blocks.find("rule")->second, "\n")) {
    if (line.empty()) continue;
    SCOPED_TRACE(line);
    EXPECT_NO_THROW(quentra::WhensoParser().parse(line));
  }
  const auto [from, to] = blocks.equal_range("whenso");
  for (auto it = from; it != to; ++it) {
    quentra::WhensoRuntime runtime;
    quentra::RuntimeFlows flows(runtime);
    const auto loaded = quentra::WhensoDSLLoader(flows).load(it->second);
    EXPECT_THAT(loaded.startIds, SizeIs(1));
    EXPECT_FALSE(runtime.report().active.empty());
  }
  quentra::WhensoRuntime runtime;
  quentra::RuntimeFlows flows(runtime);
  EXPECT_EQ(WhensoConfigLoader(flows).load(blocks.find("yaml")->second).created, 3);

  const auto& flipper = builtinTemplates().at("algo_flipper.dsl");
  EXPECT_THAT(flipper, HasSubstr(blocks.find("template")->second));
  const auto text = renderTemplate(flipper, {{"watch_symbol", "SPY"}}, true);
  EXPECT_EQ(quentra::WhensoDSLLoader(flows).load(text).created, 3);
}

}  // namespace
}  // namespace tessaline::host
