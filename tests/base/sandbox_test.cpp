#include "support/sandbox.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(Sandbox, TempDirIsFreshAndRemoved) {
  Path kept;
  {
    const TempDir dir;
    kept = dir.path();
    EXPECT_TRUE(std::filesystem::is_empty(kept));
    EXPECT_TRUE(kept.string().starts_with(std::filesystem::temp_directory_path().string()));
    const Path file = dir.write("a/b/c.txt", "content");
    EXPECT_EQ(readFile(file), "content");
    EXPECT_NE(TempDir().path(), kept);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Sandbox, ScopedEnvRestores) {
  ::setenv("TESSALINE_TEST_SCOPED", "before", 1);
  {
    const ScopedEnv changed("TESSALINE_TEST_SCOPED", "during");
    EXPECT_EQ(environmentValue("TESSALINE_TEST_SCOPED"), "during");
    const ScopedEnv removed("TESSALINE_TEST_SCOPED", std::nullopt);
    EXPECT_EQ(environmentValue("TESSALINE_TEST_SCOPED"), std::nullopt);
  }
  EXPECT_EQ(environmentValue("TESSALINE_TEST_SCOPED"), "before");
  ::unsetenv("TESSALINE_TEST_SCOPED");
}

TEST(Sandbox, FindsSourcesAndSamples) {
  EXPECT_TRUE(std::filesystem::exists(sourcePath("CMakeLists.txt")));
  {
    const ScopedEnv none("TESSALINE_SAMPLES", std::nullopt);
    EXPECT_EQ(samplePath("quote.json"), std::nullopt);
  }
  const ScopedEnv some("TESSALINE_SAMPLES", "/data/samples");
  EXPECT_EQ(samplePath("quote.json"), Path("/data/samples/quote.json"));
}

}  // namespace
}  // namespace support
