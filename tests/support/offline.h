// Commands run where nothing outside answers: the working folder is a home of the test's own, and
// every outside service's address is a closed loopback port, so a command that needs one fails
// at once rather than reaching the network.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/sandbox.h"

namespace support {

inline constexpr const char* kServiceAddresses[] = {"TESSALINE_SEC_URL", "TESSALINE_YAHOO_URL",
                                                    "TRADIER_URL", "TESSALINE_VOXBELL_URL",
                                                    "QUENTRA_REST_URL"};

template <typename Param>
class OfflineCommands : public ::testing::TestWithParam<Param> {
 protected:
  // Some commands write files where the console runs; here that is the sandbox.
  void SetUp() override {
    workingDir = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
  }
  void TearDown() override { std::filesystem::current_path(workingDir); }

  static void SetUpTestSuite() {
    for (const char* name : kServiceAddresses) ::setenv(name, "http://127.0.0.1:1", 1);
    ::setenv("TESSALINE_SEC_IDENTITY", "Test Desk desk@example.com", 1);
  }
  static void TearDownTestSuite() {
    for (const char* name : kServiceAddresses) ::unsetenv(name);
    ::unsetenv("TESSALINE_SEC_IDENTITY");
  }

  TempDir home;
  std::filesystem::path workingDir;
};

}  // namespace support
