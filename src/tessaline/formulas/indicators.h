// Technical indicators over bar lists, oldest bar first, and the sixteen preset formulas built
// on them. Each function reads only the bars it needs, computes in plain double arithmetic in
// list order, and gives null figures when the list is too short. Periods are at least one bar,
// and a MACD's fast period is at most its slow one; other settings throw CheckError.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "base/value.h"
#include "tessaline/formulas/registry.h"
#include "tessaline/minimetric.h"

namespace tessaline::formulas {

/// Mean close of the newest `period` bars.
Record sma(std::span<const Bar> bars, int period);
/// Exponential moving average over the whole list, seeded with the mean of the oldest window.
Record ema(std::span<const Bar> bars, int period);
/// Wilder's RSI over the whole list; 100 while there has been no loss.
Record rsi(std::span<const Bar> bars, int period);
/// Average true range with Wilder smoothing.
Record atr(std::span<const Bar> bars, int period);
/// MACD line ("macd" and "value"), signal line and histogram.
Record macd(std::span<const Bar> bars, int fast, int slow, int signal);
/// Bollinger bands of the newest `period` closes: middle ("value"), upper, lower, bandwidth.
Record bollinger(std::span<const Bar> bars, int period, double stddev);
/// KDJ with plain means for K and D: "k", "d", "j", "value" (= K).
Record kdj(std::span<const Bar> bars, int period, int kSmooth, int dSmooth);
/// Williams %R of the newest `period` bars, -100 to 0; -50 for a window without range.
Record williamsR(std::span<const Bar> bars, int period);
/// Commodity channel index of the typical price; 0 for a window whose typical prices are equal.
Record cci(std::span<const Bar> bars, int period);
/// On-balance total with a fixed volume of 100000 a bar, since bars carry none.
Record obv(std::span<const Bar> bars);
/// The TD nine-count setup: "value" (0 to 9), "direction", "completed", "series".
Record td9(std::span<const Bar> bars);

/// The preset names, in registration order.
inline constexpr std::array<std::string_view, 16> kPresetNames = {
    "SMA_20",       "SMA_50",  "SMA_200",   "EMA_12", "EMA_26", "RSI_14", "RSI_7", "ATR_14",
    "MACD_12_26_9", "BB_20_2", "KDJ_9_3_3", "WR_14",  "CCI_20", "OBV",    "TD9",   "TD_SEQ"};

bool isPresetName(std::string_view name);

/// Registers the sixteen presets in the order of kPresetNames.
void registerPresets(FormulaRegistry& registry);

}  // namespace tessaline::formulas
