// tick-stream FILE: writes the tick benchmark's byte stream, greeting first, for timing another
// client on the same bytes. Prints the number of ticks it holds.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "tick_stream.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tick-stream FILE\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  const std::string bytes = tickstream::greeting() + tickstream::session();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "tick-stream: could not write " << argv[1] << "\n";
    return 1;
  }
  std::cout << tickstream::kTicks << "\n";
  return 0;
}
