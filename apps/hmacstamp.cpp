// hmacstamp access secret url: downloads one object, signed with AWS Signature Version 4, into
// ./got.out. A secret of "-" is read from standard input.
#include "halvo/hmacstamp.h"

#include <iostream>

int main(int argc, char** argv) {
  return halvo::downloadSigned(argc, argv, {.input = std::cin, .output = std::cout});
}
