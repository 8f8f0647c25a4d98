// The calculator's functions, each applied to the values of its operands in the order typed.
// Every arithmetic step rounds to the calculator's 10 digits, so the order of the steps is part
// of each function.
#pragma once

#include <span>
#include <string_view>

#include "tessaline/calc.h"

namespace tessaline::calc {

/// The function a word names, taking the longest that `text` begins with, in any letter case:
/// "og" before "o", "abs" before "ac". Null when none; `length` gets the letters it took.
using Function = CalcValue (*)(std::span<const CalcValue> operands);
Function functionAt(std::string_view text, std::size_t& length);

}  // namespace tessaline::calc
