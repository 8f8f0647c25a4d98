#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "broker/wire/fields.h"
#include "broker/wire/frame.h"
#include "broker/wire/messages.h"

namespace broker::wire {
namespace {

using namespace std::string_literals;

TEST(Frame, PrefixesTheBigEndianLength) {
  EXPECT_EQ(frame("9\0"s + "1\0"s), "\0\0\0\x04"s +
                                        "9\0"
                                        "1\0"s);
  const std::string big(300, 'x');
  EXPECT_EQ(frame(big).substr(0, 4), "\0\0\x01\x2c"s);
}

TEST(Frame, ReaderWaitsForWholeFramesWhateverTheChunks) {
  const std::string stream = frame("1\0"s) + frame("22\0"s) + frame("333\0"s);
  for (std::size_t chunk : {1u, 3u, 5u, 100u}) {
    FrameReader reader;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.feed(std::string_view(stream).substr(at, chunk));
      while (auto payload = reader.next()) got.push_back(*payload);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1\0"s, "22\0"s, "333\0"s})) << chunk;
    EXPECT_EQ(reader.pending(), 0u);
  }
}

TEST(Frame, RefusesEmptyAndOversizedFrames) {
  FrameReader empty;
  empty.feed("\0\0\0\0"s);
  EXPECT_THROW(empty.next(), WireError);

  FrameReader huge;
  huge.feed("\x01\0\0\0"s);  // 16 MiB, one more than the limit allows
  EXPECT_THROW(huge.next(), WireError);
}

TEST(Fields, RefuseAPayloadWhoseLastFieldIsNotEnded) {
  EXPECT_THROW(Reader("1\0"
                      "2"s),
               WireError);
  EXPECT_THROW(splitFields("abc"), WireError);
  EXPECT_EQ(splitFields("a\0\0b\0"s), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(Fields, ReadEachTypeAndRefuseGarbage) {
  const std::string payload =
      "12\0\0"
      "2.5\0"
      "\0"
      "1\0"
      "abc\0"
      "1.7976931348623157E308\0"s;
  Reader reader(payload);
  int number = -1;
  std::int64_t empty = -1;
  double real = 0, blank = -1, unsetValue = 0;
  bool flag = false;
  reader(number), reader(empty), reader(real), reader(blank), reader(flag);
  EXPECT_EQ(number, 12);
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(real, 2.5);
  EXPECT_EQ(blank, 0);
  EXPECT_TRUE(flag);
  EXPECT_THROW(reader(number), WireError);
  reader.unset(unsetValue);
  EXPECT_TRUE(std::isnan(unsetValue));
  EXPECT_THROW(reader.next(), WireError) << "the message has ended";
}

TEST(Fields, ADecimalFieldCarriesSixteenDigitsAtAnyScale) {
  for (const char* number : {"0", "1", "100000000000000000000", "9999999999999999", "2.5",
                             "0.000000001", "1234567890.123456", "1E+384", "1E-398"}) {
    EXPECT_TRUE(carriesExactly(Decimal::fromText(number))) << number;
  }
  for (const char* number : {"12345678901234567", "9223372036854775808", "1.0000000000000001",
                             "1E+385", "1E-399", "NaN", "Infinity"}) {
    EXPECT_FALSE(carriesExactly(Decimal::fromText(number))) << number;
  }
  EXPECT_FALSE(carriesExactly(Decimal::exact(0.1))) << "a double's expansion";
  EXPECT_TRUE(carriesExactly(Decimal::exact(1e20)));
}

TEST(Messages, DecodeAPositionAndTolerateTrailingFields) {
  const std::string payload =
      "61\0"
      "3\0"
      "DU1\0"
      "4391\0"
      "XYZ\0"
      "STK\0"
      "\0"
      "0.0\0"
      "\0"
      "\0"
      "SMART\0"
      "USD\0"
      "XYZ\0"
      "NMS\0"
      "-25\0"
      "12.5\0"
      "extra\0"s;
  ASSERT_EQ(messageId(payload), PositionData::kId);
  const auto m = decode<PositionData>(payload);
  EXPECT_EQ(m.position.account, "DU1");
  EXPECT_EQ(m.position.contract.conId, 4391);
  EXPECT_EQ(m.position.contract.symbol, "XYZ");
  EXPECT_EQ(m.position.contract.tradingClass, "NMS");
  EXPECT_EQ(m.position.position, -25);
  EXPECT_EQ(m.position.avgCost, 12.5);
}

TEST(Messages, AMessageThatEndsEarlyIsGarbled) {
  EXPECT_THROW(decode<PositionData>("61\0"
                                    "3\0"
                                    "DU1\0"
                                    "4391\0"s),
               WireError);
}

TEST(Messages, WriteAMarketDataRequestFieldByField) {
  ReqMktData request{7, Contract::stock("XYZ"), "100,101"};
  EXPECT_EQ(encode(request),
            "1\0"
            "11\0"
            "7\0"
            "0\0"
            "XYZ\0"
            "STK\0"
            "\0"
            "0.0\0"
            "\0"
            "\0"
            "SMART\0"
            "\0"
            "USD\0"
            "\0"
            "\0"
            "0\0"
            "100,101\0"
            "0\0"
            "0\0"
            "\0"s);
}

TEST(Messages, OrdersRoundTripWithUnsetPricesLeftEmpty) {
  Contract spread = Contract::bag("XYZ", {{11, 1, "BUY", "SMART"}, {12, 1, "SELL", "SMART"}});
  Order order;
  order.action = "BUY";
  order.totalQuantity = Decimal(3);
  order.orderType = "LMT";
  order.lmtPrice = Decimal::fromText("1.25");
  order.algoStrategy = "Adaptive";
  order.algoParams = {{"adaptivePriority", "Normal"}};
  const std::string payload = encode(PlaceOrder{42, spread, order});

  const auto back = decode<PlaceOrder>(payload);
  EXPECT_EQ(back.orderId, 42);
  EXPECT_EQ(back.contract.comboLegs, spread.comboLegs);
  EXPECT_EQ(back.order.totalQuantity, Decimal(3));
  EXPECT_EQ(back.order.lmtPrice, Decimal::fromText("1.25"));
  EXPECT_TRUE(back.order.auxPrice.isZero());
  EXPECT_EQ(back.order.algoParams, order.algoParams);

  // The stop price of a limit order goes out as an empty field, not as zero.
  const auto fields = splitFields(payload);
  EXPECT_EQ(fields[18], "LMT");
  EXPECT_EQ(fields[19], "1.25");
  EXPECT_EQ(fields[20], "");
}

// The clearing account and intent are texts ("IB", "Away", ...): unset, they go out empty, between
// the flags for smart routing and for not held.
TEST(Messages, AnOrderLeavesItsClearingIntentEmpty) {
  Contract stock = Contract::stock("XYZ");
  stock.conId = 4391;
  Order order;
  order.action = "BUY";
  order.totalQuantity = Decimal(5);
  order.lmtPrice = Decimal(190);
  const std::string payload = encode(PlaceOrder{1, stock, order});
  const auto fields = splitFields(payload);
  ASSERT_EQ(fields.size(), 115U);
  EXPECT_EQ(fields[78], "0");
  EXPECT_EQ(fields[79], "");
  EXPECT_EQ(fields[80], "");
  EXPECT_EQ(fields[81], "0");
}

// Other clients read a commission report's figures as plain numbers, where an empty field is
// zero: an unknown realized profit goes out as the gateway's largest double, and reads back unset.
TEST(Messages, ACommissionReportMarksAnUnknownProfitAsTheGatewayDoes) {
  const CommissionReportMessage report{{"0001.01", 1.25, "USD", kNaN}};
  const std::string payload = encode(report);
  const auto fields = splitFields(payload);
  ASSERT_EQ(fields.size(), 8U);
  EXPECT_EQ(fields[3], "1.25");
  EXPECT_EQ(fields[5], "1.7976931348623157E308");
  EXPECT_EQ(fields[6], "1.7976931348623157E308") << "the yield";
  const auto back = decode<CommissionReportMessage>(payload);
  EXPECT_EQ(back.report.commission, 1.25);
  EXPECT_TRUE(std::isnan(back.report.realizedPNL));
}

TEST(Messages, OpenOrdersRoundTripForAnyClient) {
  OpenOrder report;
  report.contract = Contract::stock("XYZ");
  report.contract.conId = 4391;
  report.order.orderId = 9;
  report.order.clientId = 3;
  report.order.permId = 777;
  report.order.parentId = 8;
  report.order.action = "SELL";
  report.order.totalQuantity = Decimal(10);
  report.order.orderType = "STP";
  report.order.auxPrice = Decimal::fromText("99.5");
  report.status = "PreSubmitted";
  const auto back = decode<OpenOrder>(encode(report));
  EXPECT_EQ(back.order.orderId, 9);
  EXPECT_EQ(back.order.clientId, 3);
  EXPECT_EQ(back.order.permId, 777);
  EXPECT_EQ(back.order.parentId, 8);
  EXPECT_EQ(back.order.auxPrice, Decimal::fromText("99.5"));
  EXPECT_TRUE(back.order.lmtPrice.isZero()) << "an unset limit reads as zero";
  EXPECT_EQ(back.status, "PreSubmitted");
  EXPECT_EQ(back.contract.conId, 4391);
}

TEST(Messages, ACompletedOrderIsKnownByItsPermanentIdAndSaysHowItEnded) {
  CompletedOrder done;
  done.contract = Contract::stock("XYZ");
  done.contract.conId = 4391;
  done.order.permId = 777;
  done.order.action = "BUY";
  done.order.totalQuantity = Decimal(10);
  done.order.lmtPrice = Decimal::fromText("12.5");
  done.order.algoStrategy = "Adaptive";
  done.order.algoParams = {{"adaptivePriority", "Normal"}};
  done.status = "Cancelled";
  done.filled = Decimal(4);
  done.completedTime = "20250115 10:00:00 US/Eastern";
  done.completedStatus = "Cancelled by Trader";
  const std::string payload = encode(done);
  // No version, and no order or client id before the contract.
  EXPECT_EQ(splitFields(payload)[0], "101");
  EXPECT_EQ(splitFields(payload)[1], "4391");
  const auto back = decode<CompletedOrder>(payload);
  EXPECT_EQ(back.order.permId, 777);
  EXPECT_EQ(back.order.lmtPrice, Decimal::fromText("12.5"));
  EXPECT_EQ(back.order.algoParams, done.order.algoParams);
  EXPECT_EQ(back.status, "Cancelled");
  EXPECT_EQ(back.filled, Decimal(4));
  EXPECT_EQ(back.completedTime, done.completedTime);
  EXPECT_EQ(back.completedStatus, "Cancelled by Trader");
  EXPECT_EQ(encode(ReqCompletedOrders{true}),
            "99\0"
            "1\0"s);
}

TEST(Messages, AnOrderWithConditionsIsReadUpToThem) {
  OpenOrder report;
  report.contract = Contract::stock("XYZ");
  report.order.orderId = 4;
  report.order.action = "BUY";
  report.order.totalQuantity = Decimal(2);
  report.status = "PreSubmitted";
  std::string payload = encode(report);
  // Give it one condition: its count, then fields of a kind this code does not read.
  auto fields = splitFields(payload);
  std::string rewritten;
  bool replaced = false;
  const std::size_t conditionsAt = fields.size() - 25;  // 24 fields follow the count
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i == conditionsAt) {
      ASSERT_EQ(fields[i], "0");
      rewritten +=
          "1\0"
          "1\0"
          "a\0"
          "b\0"s;
      replaced = true;
      continue;
    }
    rewritten += std::string(fields[i]) + '\0';
  }
  ASSERT_TRUE(replaced);
  const auto back = decode<OpenOrder>(rewritten);
  EXPECT_EQ(back.order.orderId, 4);
  EXPECT_EQ(back.status, "PreSubmitted");
}

TEST(Messages, ContractDetailsSplitTheLastTradeTime) {
  ContractData data;
  data.reqId = 5;
  data.details.contract = Contract::option("XYZ", "20250117", 100, "C");
  data.details.lastTradeTime = "16:00 US/Eastern";
  data.details.minTick = 0.01;
  data.details.marketRuleIds = "32,32";
  const auto back = decode<ContractData>(encode(data));
  EXPECT_EQ(back.details.contract.lastTradeDateOrContractMonth, "20250117");
  EXPECT_EQ(back.details.lastTradeTime, "16:00 US/Eastern");
  EXPECT_EQ(back.details.minTick, 0.01);
  EXPECT_EQ(back.details.marketRuleIds, "32,32");
}

TEST(Messages, AGarbledCountIsRefused) {
  EXPECT_THROW(decode<MarketRule>("93\0"
                                  "26\0"
                                  "999999\0"
                                  "0\0"s),
               WireError);
  for (const auto* count : {"1e30", "-5", "2.7", "1e400", "99999999999999999999"}) {
    const auto payload = "93\0"s + "26\0"s + count + "\0"s + "0\0"s;
    EXPECT_THROW(decode<MarketRule>(payload), WireError) << count;
  }
}

}  // namespace
}  // namespace broker::wire
