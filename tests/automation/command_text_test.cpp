// The JSON command texts sent to the controller daemon, and the millisecond clock's comparison.
#include <gtest/gtest.h>

#include "engine/dbus_client.h"
#include "engine/globals.h"

namespace app::test {
namespace {

TEST(CommandTexts, PrintedCompactWithSortedKeys) {
  struct {
    std::string text, expected;
  } cases[] = {
      {queryText("getdevice", 256), R"({"control":{"cmd":"getdevice","uid":256}})"},
      {deviceCommandText("switch", 260, 1, 255), R"({"control":{"chid":1,"cmd":"switch","uid":260,"val":255}})"},
      {deviceCommandText("switch", 260, 0, 0), R"({"control":{"chid":0,"cmd":"switch","uid":260,"val":0}})"},
      {deviceCommandText("sunrise_time_set", 509, -1, 0), R"({"control":{"cmd":"sunrise_time_set","uid":509,"val":0}})"},
      {temperatureCommandText("thermostattemp", 262, -1, 215),
       R"({"control":{"cmd":"thermostattemp","temp":215,"uid":262,"unit":1}})"},
      {temperatureCommandText("thermostattemp", 262, 2, 215),
       R"({"control":{"chid":2,"cmd":"thermostattemp","temp":215,"uid":262,"unit":1}})"},
      {sysSoundText(2), R"({"control":{"cmd":"syssound","val":2}})"},
      {deviceCommandText("sw\xC3\xA9", 1, -1, 1), R"({"control":{"cmd":"sw\u00E9","uid":1,"val":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The clock runs from 0 to 999,999,999 and starts again.
TEST(MillisecondClock, ComparesAcrossItsWrap) {
  struct {
    uint32_t now, due;
    bool reached;
  } cases[] = {{1000, 1000, true}, {999, 1000, false}, {5, 999999990, true}, {999999990, 5, false},
               {499999999, 0, true}, {500000001, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(msReached(c.now, c.due), c.reached) << c.now << " " << c.due;
  EXPECT_EQ(msAdd(999999900, 200), 100u);
  EXPECT_EQ(msAdd(50, -100), 999999950u);
  EXPECT_EQ(msSince(100, 999999900), 200u);
}

}  // namespace
}  // namespace app::test
