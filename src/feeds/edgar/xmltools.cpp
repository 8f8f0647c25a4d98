/*
 * Parses XML text within a memory limit, then finds nodes by name with the namespace prefix
 * ignored. parseXml weighs a text with markupMemoryEstimate before pugixml builds a tree from it,
 * and turns a refusal or parse error into XbrlError. The lookups report a missing name as
 * pugixml's null handle, which reads as empty, so they can be chained without checks in between.
 */
#include "feeds/edgar/xmltools.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "feeds/edgar/xbrl.h"

namespace feeds::edgar {

std::size_t markupMemoryEstimate(std::string_view text, std::size_t nodeBytes,
                                 std::size_t attributeBytes) {
  // A closing tag counts as one more element, which keeps the estimate high: 14 bytes with two '<'
  // and one '=' give 28 + 128 + 40 = 196 at 64 and 40 bytes each.
  const auto [elements, attributes] = countBytes(text, '<', '=');
  return 2 * text.size() + elements * nodeBytes + attributes * attributeBytes;
}

pugi::xml_document parseXml(std::string_view text, std::string_view what) {
  // The parser keeps a node of eight words for each element, and one of five for each attribute.
  if (const auto needed = markupMemoryEstimate(text, 64, 40); needed > kMostDocumentMemory) {
    throw XbrlError(
        fmt::format("{} is too large to read: {} bytes would take about {} MB, above {} MB", what,
                    text.size(), needed >> 20, kMostDocumentMemory >> 20));
  }
  pugi::xml_document document;
  // No DOCTYPE is kept and no entity it declares is expanded; pugixml never reads a file or URL.
  const auto options = (pugi::parse_default | pugi::parse_trim_pcdata) & ~pugi::parse_doctype;
  // load_buffer copies the text, so the returned document does not depend on the caller's buffer.
  const auto result = document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) {
    throw XbrlError(fmt::format("{} is not well-formed XML ({} at byte {})", what,
                                result.description(), result.offset));
  }
  if (!document.document_element()) throw XbrlError(fmt::format("{} is empty", what));
  return document;
}

pugi::xml_node child(pugi::xml_node node, std::string_view local) {
  for (auto it = node.first_child(); it; it = it.next_sibling()) {
    // Processing instructions have names too, hence the type check.
    if (it.type() == pugi::node_element && localName(it.name()) == local) return it;
  }
  return {};
}

pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local) {
  for (auto it = node.first_attribute(); it; it = it.next_attribute()) {
    if (localName(it.name()) == local) return it;
  }
  return {};
}

std::string childText(pugi::xml_node node, std::string_view local) {
  // The copy outlives the document, unlike the views from attributeValues.
  return std::string(trim(child(node, local).text().as_string()));
}

std::string childValue(pugi::xml_node node, std::string_view local) {
  return childText(child(node, local), "value");
}

}  // namespace feeds::edgar
