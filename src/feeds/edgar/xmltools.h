// Small helpers for reading the service's XML, whose namespace prefixes vary from filer to filer.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <string>
#include <string_view>

#include "feeds/prelude.h"

namespace feeds::edgar {

/// The name without its namespace prefix.
inline std::string_view localName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

/// The most memory one parsed document may take, its text's copy and its tree together; the
/// tree of a document of short elements takes many times the bytes that spell them.
inline constexpr std::size_t kMostDocumentMemory = std::size_t{256} << 20;

/// About how much memory the tree of a markup text takes, with `nodeBytes` for each element and
/// `attributeBytes` for each attribute: an upper bound, counted without parsing it.
std::size_t markupMemoryEstimate(std::string_view text, std::size_t nodeBytes,
                                 std::size_t attributeBytes);

/// Parses without expanding any entity beyond XML's five or reading anything from outside;
/// throws XbrlError naming `what` for a malformed or truncated text, and for one whose tree would
/// take more than kMostDocumentMemory.
pugi::xml_document parseXml(std::string_view text, std::string_view what);

/// The first child element of that local name, or a null node.
pugi::xml_node child(pugi::xml_node node, std::string_view local);
/// The attribute of that local name, whatever its prefix.
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local);
/// The values of the attributes of those local names, whatever their prefix, read in one pass
/// over the node's attributes; empty for one it lacks. The views point into the document.
template <std::size_t N>
std::array<std::string_view, N> attributeValues(pugi::xml_node node,
                                                const std::array<std::string_view, N>& locals) {
  std::array<std::string_view, N> values;
  std::array<bool, N> found{};
  for (auto it = node.first_attribute(); it; it = it.next_attribute()) {
    const auto name = localName(it.name());
    for (std::size_t i = 0; i < N; ++i) {
      if (!found[i] && name == locals[i]) {
        found[i] = true;
        values[i] = it.value();
      }
    }
  }
  return values;
}
/// The trimmed text of the child of that local name; empty when there is none.
std::string childText(pugi::xml_node node, std::string_view local);
/// The text of `<local><value>...</value></local>`, as Form 4 writes its fields.
std::string childValue(pugi::xml_node node, std::string_view local);

/// Calls `visit` on every element below `node` of that local name, in document order.
/// Walks by the tree's own links rather than by recursion, so a document nested a million deep
/// cannot exhaust the stack.
template <class Visit>
void eachElement(pugi::xml_node node, std::string_view local, Visit visit) {
  pugi::xml_node at = node.first_child();
  while (at) {
    const bool element = at.type() == pugi::node_element;
    if (element && localName(at.name()) == local) {
      visit(at);
    } else if (element && at.first_child()) {
      at = at.first_child();
      continue;
    }
    while (at != node && !at.next_sibling()) at = at.parent();
    if (at == node) return;
    at = at.next_sibling();
  }
}

}  // namespace feeds::edgar
