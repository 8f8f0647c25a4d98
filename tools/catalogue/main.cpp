// tessaline-catalogue: prints futures catalogue rows read from a published table, to review and
// paste into src/tessaline/contractbook_rows.cpp.
//
//   tessaline-catalogue symbols PAGE    the broker's futures margin tables
//   tessaline-catalogue ticks PAGE      an exchange's contract specifications
//
// PAGE is a saved HTML file, or an http or https address to fetch.
#include <CLI/CLI.hpp>

#include <iostream>

#include "base/files.h"
#include "net/http.h"
#include "tessaline/contractbook_pages.h"

namespace {

std::string readPage(const std::string& page) {
  if (page.starts_with("http://") || page.starts_with("https://")) {
    const net::HttpResponse response = net::HttpClient().sendBlocking({.url = page});
    if (!response.ok()) {
      throw std::runtime_error("The page answered with status " + std::to_string(response.status));
    }
    return response.body;
  }
  return base::readFile(page);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Prints futures catalogue rows read from a published table");
  std::string kind;
  std::string page;
  app.add_option("kind", kind, "symbols or ticks")
      ->required()
      ->check(CLI::IsMember({"symbols", "ticks"}));
  app.add_option("page", page, "A saved HTML file or an address")->required();
  CLI11_PARSE(app, argc, argv);
  try {
    const std::string html = readPage(page);
    if (kind == "symbols") {
      for (const auto& [key, row] : tessaline::generateFuturesMapping(html)) {
        std::cout << tessaline::sourceRow(key, row) << "\n";
      }
    } else {
      for (const auto& [key, row] : tessaline::buildTickDetail(html)) {
        std::cout << tessaline::sourceRow(row) << "\n";
      }
    }
  } catch (const std::exception& failure) {
    std::cerr << "tessaline-catalogue: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
