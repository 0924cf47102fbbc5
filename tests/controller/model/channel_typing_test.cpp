// Function and control types of a device's channels, association modes, and initial configuration.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "model/channel_typing.h"
#include "model/device_model.h"
#include "model_fixture.h"

namespace {

using sdktest::Bytes;

class ChannelTypingTest : public sdktest::ModelTest {
 public:
  struct Types {
    int f0, c0, f1, c1, f2, c2;
    bool operator==(const Types& o) const {
      return f0 == o.f0 && c0 == o.c0 && f1 == o.f1 && c1 == o.c1 && f2 == o.f2 && c2 == o.c2;
    }
  };

 protected:
  // A device with channels 0, 1 and 2; channel 1 already typed as a binary switch.
  DevInfoPtr ThreeChannels(uint32_t code) {
    DevInfoPtr dev = AddDevice(kGid, true);
    dev->globalProductCode = code;
    CreateChannelToDevice(dev.get(), 1)->functype = GW_FUNC_BINARY_SWITCH;
    CreateChannelToDevice(dev.get(), 2);
    return dev;
  }
  static Types TypesOf(const DevInfoPtr& dev) {
    auto ch = [&](uint8_t id) { return GetChannelFromDevice(dev, id); };
    return {ch(0)->functype, ch(0)->controlType, ch(1)->functype, ch(1)->controlType, ch(2)->functype,
            ch(2)->controlType};
  }
};

void PrintTo(const ChannelTypingTest::Types& t, std::ostream* os) {
  *os << "{" << t.f0 << "," << t.c0 << " | " << t.f1 << "," << t.c1 << " | " << t.f2 << "," << t.c2 << "}";
}

TEST_F(ChannelTypingTest, KnownProductsByCode) {
  const struct {
    uint32_t code;
    ChannelTypingTest::Types types;
  } cases[] = {
      {0x1010234, {13, 0, 23, 0, 13, 0}},   {0x20212101, {14, 0, 23, 0, 14, 0}},
      {0x1010250, {0, 0, 23, 0, 14, 0}},    {0x101026B, {0, 0, 23, 0, 19, 0}},
      {0xB001001, {20, 0, 23, 0, 20, 0}},   {0x1010162, {22, 23, 23, 23, 22, 23}},
      {0x1010161, {0, 0, 23, 23, 22, 23}},  {0x1A5352, {23, 23, 23, 23, 23, 23}},
      {0x3108B, {0, 0, 23, 23, 23, 23}},    {0x1010565, {24, 24, 23, 24, 24, 24}},
      {0x101040A, {25, 25, 23, 25, 25, 25}}, {0x50005, {26, 26, 23, 26, 26, 26}},
      {0x1010827, {27, 0, 23, 0, 27, 0}},   {0xD012000, {28, 0, 23, 0, 28, 0}},
      {0x101FF12, {0, 0, 23, 23, 28, 23}},  {0x101062E, {29, 0, 23, 0, 29, 0}},
      {0x101061A, {0, 0, 23, 0, 29, 0}},    {0x504, {34, 34, 23, 34, 34, 34}},
      {0x52548371, {0, 0, 23, 35, 35, 35}}, {0x1010252, {0, 0, 23, 0, 37, 0}},
      {0x9001000, {41, 41, 23, 41, 41, 41}}, {0x101026A, {45, 0, 23, 0, 45, 0}},
      {0x10008003, {48, 0, 23, 0, 48, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << c.code);
    DevInfoPtr dev = ThreeChannels(c.code);
    GetBaseChannel(dev)->controlType = 99;  // keepBase clears it
    dravon::test::LogCapture log;
    SettingChannelFunctionType(dev.get());
    EXPECT_EQ(TypesOf(dev), c.types);
    int passes = 0;
    for (const auto& l : log.lines()) passes += l.msg.rfind("0... ch0selsect=", 0) == 0;
    EXPECT_EQ(passes, 1);
  }
}

TEST_F(ChannelTypingTest, UnknownProductsByDeviceClasses) {
  const struct {
    const char* name;
    uint8_t generic, specific;
    std::vector<uint8_t> classes;
    uint16_t manufacturer, type, id;
    GWDeviceType deviceType;  // before
    GWDeviceType deviceTypeAfter;
    ChannelTypingTest::Types types;
  } cases[] = {
      {"binary switch", 0x10, 0x01, {0x25}, 0, 0, 0, 0, 1, {23, 23, 23, 23, 23, 23}},
      {"valve", 0x10, 0x06, {0x25}, 0, 0, 0, 0, 134, {36, 23, 23, 23, 36, 23}},
      {"binary sensor", 0x20, 0x01, {0x30}, 0, 0, 0, 129, 131, {16, 0, 23, 0, 16, 0}},
      {"motor", 0x11, 0x07, {0x26}, 0, 0, 0, 2, 135, {26, 26, 23, 26, 26, 26}},
      {"remote", 0x01, 0x01, {}, 0, 0, 0, 0, 130, {27, 0, 23, 0, 27, 0}},
      {"dimmer", 0x11, 0x01, {0x26}, 0, 0, 0, 2, 2, {24, 24, 23, 24, 24, 24}},
      {"colour light", 0x11, 0x01, {0x26, 0x33}, 0, 0, 0, 2, 2, {41, 41, 23, 41, 41, 41}},
      {"colour switch of 0x0086", 0x11, 0x01, {0x33}, 0x0086, 0x0003, 0x0060, 2, 2, {22, 23, 23, 23, 22, 23}},
      {"AV control", 0x03, 0x00, {0x94}, 0, 0, 0, 8, 8, {35, 35, 23, 35, 35, 35}},
      // Smoke first, then the pair of the device kind: the last control type stays.
      {"smoke detector", 0x21, 0x01, {}, 0x0138, 0x0001, 0x0001, 129, 129, {17, 0, 23, 0, 17, 0}},
      {"smoke switch", 0x10, 0x01, {}, 0x0138, 0x0001, 0x0001, 0, 1, {17, 23, 23, 23, 17, 23}},
      {"unknown kind", 0x08, 0x06, {}, 0, 0, 0, 7, 7, {0, 0, 23, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DevInfoPtr dev = ThreeChannels(0x12345678);
    dev->manufacturerId = c.manufacturer;
    dev->productType = c.type;
    dev->productId = c.id;
    dev->deviceType = c.deviceType;
    ChInfoPtr base = GetBaseChannel(dev);
    base->genericClass = c.generic;
    base->specificClass = c.specific;
    for (size_t i = 0; i < c.classes.size(); ++i) base->cmdClassList[i] = c.classes[i];
    SettingChannelFunctionType(dev.get());
    EXPECT_EQ(dev->deviceType, c.deviceTypeAfter);
    EXPECT_EQ(TypesOf(dev), c.types);
  }
}

TEST_F(ChannelTypingTest, AssociationModeFromTheFirstChannelWithTheClass) {
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> classes;  // per channel 0, 1, 2
    int keepBase;
    std::vector<uint8_t> modes;
  } cases[] = {
      {"base with Multi Channel Association", {{0x8E}, {}, {}}, 0, {1, 1, 1}},
      {"second channel with Multi Channel", {{}, {0x60}, {}}, 0, {7, 2, 2}},
      {"Multi Channel Association after Multi Channel", {{0x60}, {}, {0x8E}}, 0, {2, 2, 1}},
      {"neither", {{0x25}, {}, {}}, 0, {7, 7, 7}},
      {"base skipped with keepBase", {{0x8E}, {}, {0x60}}, 1, {7, 7, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DevInfoPtr dev = ThreeChannels(0);
    for (uint8_t id = 0; id < 3; ++id) {
      ChInfoPtr ch = GetChannelFromDevice(dev, id);
      ch->multiChannelAssociation = 7;  // kept where the rule sets nothing
      for (size_t i = 0; i < c.classes[id].size(); ++i) ch->cmdClassList[i] = c.classes[id][i];
    }
    SetAllChannelFuncType(dev.get(), 20, 0, c.keepBase);
    for (uint8_t id = 0; id < 3; ++id)
      EXPECT_EQ(GetChannelFromDevice(dev, id)->multiChannelAssociation, c.modes[id]) << int(id);
  }
}

TEST_F(ChannelTypingTest, NullDevicesAreLogged) {
  dravon::test::LogCapture log;
  SettingChannelFunctionType(nullptr);
  SetInitConfiguration(nullptr);
  EXPECT_TRUE(log.has(6, "SettingChannelFunctionType device is NULL.\n"));
  EXPECT_TRUE(log.has(6, "SetInitConfiguration device is NULL.\n"));
}

TEST_F(ChannelTypingTest, InitialConfigurationOfKnownProducts) {
  const struct {
    uint32_t code;
    std::vector<Bytes> sent;
  } cases[] = {
      {0x1010101, {{0x70, 0x04, 7, 0x01, 0x02}, {0x70, 0x05, 7}}},
      {0x1010102, {{0x70, 0x04, 3, 0x01, 0x02}, {0x70, 0x05, 3}}},
      {0x101040A, {{0x70, 0x04, 7, 0x01, 0x80}, {0x70, 0x05, 7}}},
      {0x101FE12, {{0x70, 0x04, 11, 0x01, 0x02}, {0x70, 0x04, 31, 0x01, 0x02}}},
      {0x101061A, {{0x70, 0x04, 11, 0x01, 0x02}, {0x70, 0x04, 31, 0x01, 0x02}}},
      {0x1010103, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << c.code);
    DevInfoPtr dev = AddDevice(kGid, false);  // sleeping: sent now all the same
    dev->globalProductCode = c.code;
    AddZWReceivedCmd(m_, kGid, 0x70, 0x06);  // the Get's report is in already
    SetInitConfiguration(dev.get());
    std::vector<Bytes> sent;
    for (const auto& p : TakeQueued()) sent.push_back(CommandBytes(*p));
    EXPECT_EQ(sent, c.sent);
    EXPECT_TRUE(TakeParked().empty());
  }
}

}  // namespace
