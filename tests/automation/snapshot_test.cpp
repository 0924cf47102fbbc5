// The device snapshot parser: devices and channels kept whatever keys are missing, channel names,
// and the colour values of the last colour-switch channel.
#include "app/snapshot.h"
#include "store_fixture.h"

namespace app::test {
namespace {

TEST_F(StoreTest, SnapshotOfADeviceList) {
  EXPECT_FALSE(setGetDevice(nullptr));
  EXPECT_FALSE(setGetDevice("not json"));
  EXPECT_FALSE(setGetDevice("[]"));
  Owned<GetDev> empty = setGetDevice(R"({"other":1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->device.empty());

  Owned<GetDev> snap = setGetDevice(R"({"device":[
    {"uid":258,"battery":80,"code":"0x0101","lasttampertime":"t"},
    {"uid":259,"channel":[{"chid":2,"functype":13,"sensorvalue":215,"meter":{"watt":7,"kwh":3}},
                          {"chid":3,"ctrltype":"x"}, 5, {"chid":4}]},
    7, {"uid":300}]})");
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->device.size(), 2u);
  const GetDev_dev* first = lookupGetDevDevice(snap.get(), 258);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->battery, 80);
  EXPECT_EQ(first->code, "0x0101");
  EXPECT_TRUE(first->channel.empty());
  const GetDev_dev* second = lookupGetDevDevice(snap.get(), 259);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->channel.size(), 2u);  // the walk stops at the member that is not an object
  const GetDev_channel* ch = lookupGetDevChannel(second, 2);
  ASSERT_TRUE(ch && ch->meter);
  EXPECT_EQ(ch->functype, 13);
  EXPECT_EQ(ch->sensorvalue, 215);
  EXPECT_EQ(ch->meter->kwh, 3);
  EXPECT_FALSE(ch->switch_color);
  EXPECT_EQ(lookupGetDevChannel(second, 3)->ctrltype, 0);
  EXPECT_FALSE(lookupGetDevChannel(nullptr, 2));
  EXPECT_FALSE(lookupGetDevDevice(nullptr, 258));
}

TEST_F(StoreTest, ChannelNamesLoseTheirParenthesis) {
  struct {
    const char* name;
    const char* stored;
  } cases[] = {{"Lamp (3)", "Lamp"}, {"Lamp(3)", "Lamp"},   {"Lamp  (3) (4)", "Lamp"},
               {"(3) Lamp", "(3) Lamp"}, {" (3)", " (3)"}, {"Lamp", "Lamp"}, {"", ""}};
  for (const auto& c : cases) {
    std::string dst = "old";
    copyNameBeforeParen(dst, c.name);
    EXPECT_EQ(dst, c.stored) << c.name;
  }
  // A name longer than its field is cut at a character boundary.
  std::string longName = std::string(126, 'a') + "\u00e9\u00e9";
  Owned<GetDev> snap = setGetDevice((R"({"device":[{"channel":[{"name":")" + longName + R"("}]}]})").c_str());
  EXPECT_EQ(snap->device.front()->channel.front()->name, std::string(126, 'a'));
}

TEST_F(StoreTest, ColourValuesOfTheLastColourChannel) {
  Owned<GetDev> snap = setGetDevice(R"({"device":[{"channel":[
    {"switch_color":{"comp_mask1":1,"comp_value":[{"comp_id":9,"value":9},{},{},{},{"comp_id":9,"value":9}]}},
    {"switch_color":{"comp_mask2":2,"comp_value":[{"comp_id":1,"value":300},{"comp_id":2,"value":20}]}}]}]})");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->device.front()->channel.back()->switch_color->comp_mask2, 2);
  const uint8_t ids[] = {1, 2, 0, 0, 0}, values[] = {44, 20, 0, 0, 0};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(comp_value_uid[i], ids[i]) << i;
    EXPECT_EQ(comp_value_color_val[i], values[i]) << i;
  }
}

}  // namespace
}  // namespace app::test
