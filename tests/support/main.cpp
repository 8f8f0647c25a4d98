// The main() of every test program.
#include <gmock/gmock.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // No test may read or write the real home directory or the user's settings.
  ::setenv("HOME", "/nonexistent-tessaline-test-home", 1);
  ::unsetenv("TESSALINE_HOME");
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
