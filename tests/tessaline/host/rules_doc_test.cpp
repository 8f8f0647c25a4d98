// The files and the template text that docs/rules.md shows are those its typed lines load.
#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/files.h"
#include "base/text.h"
#include "quentra/whenso_dsl.h"
#include "support/sandbox.h"
#include "tessaline/host/automation_templates.h"

namespace tessaline::host {
namespace {

using ::testing::HasSubstr;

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

// The typed lines of the page run as the transcript test "transcript.rules"; what this holds is
// that the files it loads are those the page shows, and that its template text is the built-in's.
TEST(RulesPage, ShowsTheFilesItsLinesLoad) {
  const auto blocks = fencedBlocks();
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(support::sourcePath("docs/rules")))
    files.insert(readFile(entry.path()));
  ASSERT_EQ(blocks.count("whenso"), 2u);
  ASSERT_EQ(blocks.count("yaml"), 1u);
  ASSERT_EQ(blocks.count("template"), 2u);
  std::size_t shown = 0;
  for (const auto& [language, body] : blocks) {
    if (language != "whenso" && language != "yaml" && language != "template") continue;
    SCOPED_TRACE(body);
    if (files.contains(body)) {
      ++shown;
    } else {
      EXPECT_EQ(language, "template");
      const auto& flipper = builtinTemplates().at("algo_flipper.dsl");
      EXPECT_THAT(flipper, HasSubstr(body));
      quentra::WhensoRuntime runtime;
      quentra::RuntimeFlows flows(runtime);
      const auto text = renderTemplate(flipper, {{"watch_symbol", "SPY"}}, true);
      EXPECT_EQ(quentra::WhensoDSLLoader(flows).load(text).created, 3);
    }
  }
  EXPECT_EQ(shown, 4u);
}

}  // namespace
}  // namespace tessaline::host
