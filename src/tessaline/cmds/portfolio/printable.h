// Tables whose blank cells are empty texts, as the listings return them, printed so that their
// number columns stay aligned to the right.
#pragma once

#include <string>

#include "base/frame.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::portfolio {

/// A copy in which every empty text is a missing cell: the printer aligns a column by the cells
/// that hold something.
inline Frame printable(Frame frame) {
  for (const auto& column : frame.columns()) {
    frame.mapColumn(column, [](const Value& cell) {
      const auto* text = cell.getIf<std::string>();
      return text && text->empty() ? Value() : cell;
    });
  }
  return frame;
}

}  // namespace tessaline::cmds::portfolio
