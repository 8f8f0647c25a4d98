#include "tessaline/cmds/base.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tessaline::cmds {

void IOp::checkAvailable() const {
  if (gatewayRequired_ && !state.connected()) {
    throw GatewayMissing("Not connected to the gateway: this command needs it");
  }
}

std::string className(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Only the class's own name: the namespaces say where its file is, which the table knows.
  const auto templateStart = name.find('<');
  const auto lastColon = name.rfind("::", templateStart);
  return lastColon == std::string::npos ? name : name.substr(lastColon + 2);
}

}  // namespace tessaline::cmds
