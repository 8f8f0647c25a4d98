// tessaline: the trading console.
#include <variant>

#include "base/streams.h"
#include "tessaline/console/options.h"
#include "tessaline/console/startup.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a closed stream's number must not go to a file or socket.
  base::holdStandardStreams();
  auto parsed = tessaline::console::parseCommandLine(argc, argv);
  if (const int* exitCode = std::get_if<int>(&parsed)) return *exitCode;
  return tessaline::console::runConsole(std::get<tessaline::console::Options>(std::move(parsed)));
}
