// Trigger evaluation: the value a channel shows by its function type, a trigger's test of an event
// (values, unit conversions, the device and channel match, threshold -1, the operators), and the
// function-type labels.
#include "engine/trigger.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace app::test {
namespace {

GetDev_channel channelOf(int64_t functype, int64_t sensorvalue, int64_t basicvalue, int64_t ctrltype = 0,
                         int64_t sensorunit = 0) {
  GetDev_channel c;
  c.functype = functype;
  c.sensorvalue = sensorvalue;
  c.basicvalue = basicvalue;
  c.ctrltype = ctrltype;
  c.sensorunit = sensorunit;
  return c;
}

TEST(GetDevValByFuncType, SensorTypesShowTheirSensorValueTheRestTheirBasicValue) {
  const std::set<int> sensorTypes = {11, 12, 15, 18, 19, 21, 22, 27, 29, 31, 32, 33, 34};
  for (int type = 0; type <= 48; ++type) {
    GetDev_channel c = channelOf(type, 7, 9);
    EXPECT_EQ(getDevValByFuncType(&c), sensorTypes.count(type) ? 7 : 9) << type;
  }
  struct {
    GetDev_channel channel;
    int32_t value;
  } cases[] = {
      {channelOf(22, 7, 9, 23), 9},                 // a meter with control type 23: its basic value
      {channelOf(22, 7, 9, 24), 7},
      {channelOf(11, 0x1FFFFFFFFLL, 9), -1},        // the low 32 bits, signed
      {channelOf(23, 7, 0x100000005LL), 5},
      {channelOf(0x10B, 7, 9), 9},                  // the whole type counts, not its low byte
  };
  for (const auto& c : cases) EXPECT_EQ(getDevValByFuncType(&c.channel), c.value) << c.channel.functype;
  EXPECT_EQ(getDevValByFuncType(nullptr), -1);
}

struct TriggerCase {
  const char* name;
  const char* op;
  int64_t threshold;
  int64_t dataunit;
  GetDev_channel channel;
  int64_t productCode;
  int64_t eventUid, eventCh;  // the trigger is on dev 5, ch 1
  int expected;
};

TEST(CheckTrigger, FollowsValuesUnitsMatchAndOperators) {
  const TriggerCase cases[] = {
      // Worked examples: 800 tenths of a Fahrenheit degree are 266 of a Celsius one; 215 Celsius, 707 Fahrenheit.
      {"F to C above", ">", 250, 1, channelOf(11, 800, 0, 0, 2), 0, 5, 1, 1},
      {"C to F below", "<", 700, 2, channelOf(11, 215, 0, 0, 1), 0, 5, 1, 0},
      {"C to F exact", "=", 707, 2, channelOf(11, 215, 0, 0, 1), 0, 5, 1, 1},
      {"-40 F is -40 C", "=", -200, 1, channelOf(11, -40, 0, 0, 2), 0, 5, 1, 1},
      {"-1.5 F rounds toward zero", "=", -186, 1, channelOf(11, -15, 0, 0, 2), 0, 5, 1, 1},
      {"-20 C in F", "=", -40, 2, channelOf(11, -200, 0, 0, 1), 0, 5, 1, 1},
      {"same unit: no conversion", "=", 215, 1, channelOf(11, 215, 0, 0, 1), 0, 5, 1, 1},
      {"unit 3: no conversion", "=", 800, 3, channelOf(11, 800, 0, 0, 2), 0, 5, 1, 1},
      // Which value: sensor types, basic types, the meter with control type 23, the two-relay switches.
      {"switch by basic value", "=", 255, 0, channelOf(23, 0, 255), 0, 5, 1, 1},
      {"meter 23 by sensor value", "=", 12, 0, channelOf(22, 12, 255, 23), 0, 5, 1, 1},
      {"two-relay by basic value", "=", 99, 0, channelOf(11, 0, 99), 0x01010167, 5, 1, 1},
      {"other two-relay", "=", 99, 0, channelOf(11, 0, 99), 0x01010173, 5, 1, 1},
      // Only dev and ch must match (the trigger's `if` is 7, the entry has none).
      {"another channel", "=", 255, 0, channelOf(23, 0, 255), 0, 5, 2, 0},
      {"another device", "=", 255, 0, channelOf(23, 0, 255), 0, 6, 1, 0},
      // Threshold -1: any value on the five products, else only -1 itself.
      {"-1 on 0x01020201", "=", -1, 0, channelOf(13, 0, 255), 0x01020201, 5, 1, 1},
      {"-1 on 0x01010922", "=>", -1, 0, channelOf(13, 0, 255), 0x01010922, 5, 1, 1},
      {"-1 on 0x01010939", "<", -1, 0, channelOf(13, 0, 255), 0x01010939, 5, 1, 1},
      {"-1 on another product", "=", -1, 0, channelOf(13, 0, 255), 0x01010106, 5, 1, 0},
      {"-1 equals -1", "=", -1, 0, channelOf(13, 0, -1), 0x01010106, 5, 1, 1},
      {"-1 on 0x01020201, other channel", "=", -1, 0, channelOf(13, 0, 255), 0x01020201, 5, 2, 0},
      {"0xFFFFFFFF is -1", "=", 0xFFFFFFFFLL, 0, channelOf(13, 0, 255), 0x01020201, 5, 1, 1},
      {"only the low 32 bits", "=", 0x7000000FALL, 0, channelOf(11, 250, 0), 0, 5, 1, 1},
      // The six operators around the threshold, and an unknown one.
      {"> equal", ">", 20, 0, channelOf(11, 20, 0), 0, 5, 1, 0},
      {"> above", ">", 20, 0, channelOf(11, 21, 0), 0, 5, 1, 1},
      {"< equal", "<", 20, 0, channelOf(11, 20, 0), 0, 5, 1, 0},
      {"< below", "<", 20, 0, channelOf(11, 19, 0), 0, 5, 1, 1},
      {"<= equal", "<=", 20, 0, channelOf(11, 20, 0), 0, 5, 1, 1},
      {"<= above", "<=", 20, 0, channelOf(11, 21, 0), 0, 5, 1, 0},
      {">= equal", ">=", 20, 0, channelOf(11, 20, 0), 0, 5, 1, 1},
      {">= below", ">=", 20, 0, channelOf(11, 19, 0), 0, 5, 1, 0},
      {"!= equal", "!=", 20, 0, channelOf(11, 20, 0), 0, 5, 1, 0},
      {"!= other", "!=", 20, 0, channelOf(11, 21, 0), 0, 5, 1, 1},
      {"= other", "=", 20, 0, channelOf(11, 21, 0), 0, 5, 1, 0},
      {"signed compare", ">", -5, 0, channelOf(11, 3, 0), 0, 5, 1, 1},
      {"unknown operator", "=>", 20, 0, channelOf(11, 20, 0), 0, 5, 1, 0},
      {"empty operator", "", 20, 0, channelOf(11, 20, 0), 0, 5, 1, 0},
      // Conversions that overflow 32 bits wrap as 32-bit arithmetic does (no undefined behaviour).
      {"C to F overflow", "=", 429497047, 2, channelOf(11, INT_MAX, 0, 0, 1), 0, 5, 1, 1},
      {"F to C overflow", "=", 238609116, 1, channelOf(11, INT_MIN, 0, 0, 2), 0, 5, 1, 1},
  };
  for (const TriggerCase& c : cases) {
    Trigger trigger;
    trigger.op = c.op;
    trigger.threshold = c.threshold;
    trigger.dataunit = c.dataunit;
    trigger.dev = 5;
    trigger.if_ = 7;
    trigger.ch = 1;
    EventLog entry;
    entry.uid = c.eventUid;
    entry.channelID = c.eventCh;
    entry.productCode = c.productCode;
    EXPECT_EQ(checkTrigger(&trigger, &c.channel, &entry), c.expected) << c.name;
  }
}

TEST(CheckTrigger, AMissingArgumentIsAnError) {
  Trigger trigger;
  GetDev_channel channel;
  EventLog entry;
  EXPECT_EQ(checkTrigger(nullptr, &channel, &entry), -1);
  EXPECT_EQ(checkTrigger(&trigger, nullptr, &entry), -1);
  EXPECT_EQ(checkTrigger(&trigger, &channel, nullptr), -1);
}

TEST(FuncTypeToString, LabelsByTheLowByte) {
  struct {
    int64_t type;
    const char* label;
  } cases[] = {{11, "Temperature"}, {13, "Door / Window"}, {22, "Meter"},          {26, "Curtain"},
               {10, nullptr},       {27, nullptr},         {0x100 + 23, "Switch"}, {-1, nullptr}};
  for (const auto& c : cases) {
    const char* label = funcTypeToString(c.type);
    EXPECT_STREQ(label ? label : "(none)", c.label ? c.label : "(none)") << c.type;
  }
  EXPECT_EQ(psprintfInt(INT_MIN), "-2147483648");
}

}  // namespace
}  // namespace app::test
