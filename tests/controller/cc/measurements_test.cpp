// Meter, sensor, battery, wake-up and thermostat reports through the dispatch: the values kept in
// the channel and device records in the gateway's units and decimals, the virtual sensor channels
// the supported reports create, and the events raised.
#include "cc/meter.h"
#include "cc/cc_fixture.h"
#include "controller.h"

using namespace sdktest;

namespace {

class Measurements : public CcTest {};

struct MeterRow {
  const char* name;
  uint8_t version;
  Bytes cmd;
  int voltage, current, pf, watt, kwh, sensorValue, unit;
  bool event = true;  // 4804 when a reading was stored
};

}  // namespace

TEST_F(Measurements, MeterReportsByVersionScaleAndPrecision) {
  // Before each report: watt 100 (10.0 W), sensorValue 7, unit 0.
  const MeterRow rows[] = {
      {"v3 0.5 W reads as 0", 3, {0x32, 0x02, 0x21, 0x31, 0x05}, 0, 0, 0, 0, 0, 0, 5},
      {"v3 12.56 W", 3, {0x32, 0x02, 0x21, 0x52, 0x04, 0xE8}, 0, 0, 0, 125, 0, 125, 5},
      {"v3 40 W precision 0", 3, {0x32, 0x02, 0x21, 0x11, 40}, 0, 0, 0, 400, 0, 400, 5},
      {"v3 230.5 V", 3, {0x32, 0x02, 0xA1, 0x22, 0x09, 0x01}, 23050, 0, 0, 100, 0, 7, 6},
      {"v3 third scale bit: 1.5 A", 3, {0x32, 0x02, 0xA1, 0x29, 15}, 0, 1500, 0, 100, 0, 7, 7},
      {"v3 power factor 0.98", 3, {0x32, 0x02, 0xA1, 0x51, 98}, 0, 0, 98, 100, 0, 7, 8},
      {"v3 1234.567 kWh, 4 bytes", 3, {0x32, 0x02, 0x21, 0x64, 0x00, 0x12, 0xD6, 0x87}, 0, 0, 0, 100, 123456, 7, 9},
      {"v3 scale 1 (kVAh) stores nothing", 3, {0x32, 0x02, 0x21, 0x09, 5}, 0, 0, 0, 100, 0, 7, 0, false},
      {"v3 scale 7 stores nothing", 3, {0x32, 0x02, 0xA1, 0x19, 5}, 0, 0, 0, 100, 0, 7, 0, false},
      {"v2 40.0 W: the earlier watt becomes the value", 2, {0x32, 0x02, 0x21, 0x32, 0x01, 0x90}, 0, 0, 0, 400, 0, 100,
       0},
      {"v2 kWh", 2, {0x32, 0x02, 0x21, 0x21, 0x05}, 0, 0, 0, 100, 50, 7, 9},
      {"v2 volts store nothing", 2, {0x32, 0x02, 0xA1, 0x21, 0x05}, 0, 0, 0, 100, 0, 7, 0, false},
      {"v1 decodes nothing", 1, {0x32, 0x02, 0x21, 0x11, 40}, 0, 0, 0, 100, 0, 7, 0, false},
  };
  for (const auto& r : rows) {
    SetUp();
    DevInfoPtr dev = Device(0, {{0, 22}}, {{0x32, r.version}});
    ChInfoPtr ch = GetBaseChannel(dev);
    ch->valueArea[6] = 100;
    ch->sensorValue = 7;
    Send(r.cmd);
    EXPECT_EQ(GetMeterSlot(ch.get(), METER_SLOT_VOLTAGE), r.voltage) << r.name;
    EXPECT_EQ(GetMeterSlot(ch.get(), METER_SLOT_CURRENT), r.current) << r.name;
    EXPECT_EQ(GetMeterSlot(ch.get(), METER_SLOT_PF), r.pf) << r.name;
    EXPECT_EQ(GetMeterSlot(ch.get(), METER_SLOT_WATT), r.watt) << r.name;
    EXPECT_EQ(GetMeterSlot(ch.get(), METER_SLOT_KWH), r.kwh) << r.name;
    EXPECT_EQ(ch->sensorValue, r.sensorValue) << r.name;
    EXPECT_EQ(ch->sensorUnit, r.unit) << r.name;
    EXPECT_EQ(ch->sensorType, 2) << r.name;
    const std::vector<RaisedEvent> want = r.event ? std::vector<RaisedEvent>{{4804, kGid, 0, ""}}
                                                  : std::vector<RaisedEvent>{};
    EXPECT_EQ(TakeEvents(), want) << r.name;
    TearDown();
  }
}

TEST_F(Measurements, BadValueSizesAreIgnoredWithoutEvent) {
  DevInfoPtr dev = Device(0, {{0, 22}, {11, 11}, {34, 34}}, {{0x32, 3}});
  ChInfoPtr base = GetBaseChannel(dev), temp = GetChannelFromDevice(dev, 11);
  base->valueArea[6] = 100;
  temp->sensorValue = 215;
  const Bytes bad[] = {
      {0x32, 0x02, 0x21, 0x15, 1, 2, 3, 4, 5},  // size 5
      {0x32, 0x02, 0x21, 0x14, 0, 0, 1},        // 4 bytes claimed, 3 there
      {0x32, 0x02, 0x21, 0x10, 0},              // size 0
      {0x31, 0x05, 0x01, 0x07, 1, 2, 3, 4, 5, 6, 7},
      {0x31, 0x05, 0x01, 0x02, 0x01},
      {0x43, 0x03, 0x01, 0x26, 0x01},
  };
  for (const auto& cmd : bad) Send(cmd);
  EXPECT_EQ(GetMeterSlot(base.get(), METER_SLOT_WATT), 100);
  EXPECT_EQ(temp->sensorValue, 215);
  EXPECT_EQ(GetChannelFromDevice(dev, 34)->sensorValue, 0);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(Measurements, MeterReportTypesTheChannelDuringAnInclusion) {
  struct Row {
    const char* name;
    uint32_t code;
    uint8_t chid, before, after;
  };
  const Row rows[] = {
      {"smart switch end point", 0x0101FE12, 1, 23, 22},
      {"smart switch base", 0x0101FF12, 0, 23, 28},
      {"untyped end point", 0, 2, 0, 22},
      {"untyped base stays", 0, 0, 0, 0},
      {"binary switch", 0, 0, 23, 22},
      {"dimmer stays", 0, 0, 24, 24},
      {"colour light stays", 0, 1, 41, 41},
      {"power meter stays", 0, 0, 29, 29},
  };
  for (const auto& r : rows) {
    SetUp();
    DevInfoPtr dev = Device(r.code, {{0, r.chid == 0 ? r.before : 0}, {r.chid, r.before}}, {{0x32, 3}});
    ctl().inclusion.meter_flag = 1;
    Send(r.chid ? Encap(r.chid, {0x32, 0x02, 0x21, 0x11, 40}) : Bytes{0x32, 0x02, 0x21, 0x11, 40});
    ChInfoPtr ch = GetChannelFromDevice(dev, r.chid);
    EXPECT_EQ(ch->functype, r.after) << r.name;
    EXPECT_EQ(ch->valueFuncType, 22) << r.name;
    EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4804, kGid, r.chid, ""}})) << r.name;
    TearDown();
  }
  SetUp();
  DevInfoPtr dev = Device(0, {{0, 23}}, {{0x32, 3}});
  Send({0x32, 0x02, 0x21, 0x11, 40});  // no inclusion: the type stays
  EXPECT_EQ(GetBaseChannel(dev)->functype, 23);
}

TEST_F(Measurements, MultilevelSensorReportsInTheGatewaysUnits) {
  struct Row {
    const char* name;
    Bytes cmd;
    uint8_t chid;
    int value, unit;
    std::vector<uint16_t> events;
  };
  const Row rows[] = {
      {"21.55 C", {0x31, 0x05, 0x01, 0x42, 0x08, 0x6B}, 11, 215, 1, {4801}},
      {"-5 C in one byte", {0x31, 0x05, 0x01, 0x01, 0xFB}, 11, -50, 1, {4801}},
      {"-12.3 F", {0x31, 0x05, 0x01, 0x2A, 0xFF, 0x85}, 11, -123, 2, {4801}},
      {"72.123 F to one decimal", {0x31, 0x05, 0x01, 0x6C, 0x00, 0x01, 0x19, 0xBB}, 11, 721, 2, {4801}},
      {"350.5 lux", {0x31, 0x05, 0x03, 0x2A, 0x0D, 0xB1}, 12, 350, 4, {4802}},
      {"luminance percent", {0x31, 0x05, 0x03, 0x01, 40}, 12, 40, 3, {4802}},
      {"45.6 % humidity", {0x31, 0x05, 0x05, 0x22, 0x01, 0xC8}, 15, 45, 3, {4803}},
      {"CO2 as received", {0x31, 0x05, 0x11, 0x02, 0x03, 0x20}, 19, 800, 10, {4805}},
      {"UV as received", {0x31, 0x05, 0x1B, 0x01, 7}, 40, 7, 12, {4807}},
      {"VOC as received", {0x31, 0x05, 0x27, 0x01, 9}, 37, 9, 11, {4806}},
      {"unknown type: nothing", {0x31, 0x05, 0x02, 0x01, 9}, 0, 0, 0, {}},
  };
  for (const auto& r : rows) {
    SetUp();
    DevInfoPtr dev = Device(0, {{0, 11}, {11, 11}, {12, 12}, {15, 15}, {19, 19}, {40, 40}, {37, 37}});
    Send(r.cmd);
    ChInfoPtr ch = GetChannelFromDevice(dev, r.chid);
    EXPECT_EQ(ch->sensorValue, r.value) << r.name;
    EXPECT_EQ(ch->sensorUnit, r.unit) << r.name;
    std::vector<RaisedEvent> want;
    for (uint16_t c : r.events) want.push_back({c, kGid, r.chid, ""});
    EXPECT_EQ(TakeEvents(), want) << r.name;
    TearDown();
  }
  SetUp();
  DevInfoPtr plain = Device(0);  // no temperature channel: the base channel takes it
  Send({0x31, 0x05, 0x01, 0x01, 20});
  EXPECT_EQ(GetBaseChannel(plain)->sensorValue, 200);
  EXPECT_EQ(TakeCodes(), std::vector<uint16_t>{4801});
}

TEST_F(Measurements, BinarySensorReports) {
  DevInfoPtr dev = Device(0, {{0, 16}, {13, 13}, {20, 20}});
  ChInfoPtr base = GetBaseChannel(dev);
  Send({0x30, 0x03, 0xFF});  // version 1: no sensor type
  EXPECT_EQ(base->basicValue, 0xFF);
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{5002, kGid, 0, ""}}));
  Send({0x30, 0x03, 0xFF});  // the same value again
  EXPECT_TRUE(TakeEvents().empty());

  Send({0x30, 0x03, 0xFF, 0x0A});  // door/window
  EXPECT_EQ(GetChannelFromDevice(dev, 13)->basicValue, 0xFF);
  Send({0x30, 0x03, 0x00, 0x06});  // water
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4102, kGid, 13, ""}, {4119, kGid, 20, ""}}));

  Send({0x30, 0x03, 0xFF, 0x08});  // tamper
  EXPECT_EQ(dev->tamper, 0xFF);
  EXPECT_EQ(dev->lastTamperTime, 1700000000u);
  Send({0x30, 0x03, 0x00, 0x08});
  EXPECT_EQ(dev->tamper, 0);
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4001, kGid, 0, ""}}));

  Send({0x30, 0x03, 0x00, 0x01});  // general purpose: the base channel's status
  EXPECT_EQ(base->basicValue, 0);
  EXPECT_EQ(TakeCodes(), std::vector<uint16_t>{5002});

  Send({0x30, 0x03, 0xFF, 0x0C});  // motion: this device has no motion channel
  Send({0x30, 0x03, 0xFF, 0x09});  // type without a function type
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(Measurements, SupportedReportsCreateVirtualChannels) {
  struct Row {
    const char* name;
    uint32_t code;
    Bytes cmd;
    std::vector<uint8_t> channels;  // created, besides the base channel
  };
  const Row rows[] = {
      {"binary: door/window and motion", 0, {0x30, 0x04, 0x00, 0x14}, {13, 14}},
      {"binary: type 8 (tamper) has no channel", 0, {0x30, 0x04, 0x00, 0x01}, {}},
      {"binary: the panic button's types are its remote", 0x00680001, {0x30, 0x04, 0x02}, {27}},
      {"binary: not for the siren", 0x0101040A, {0x30, 0x04, 0x02}, {}},
      {"multilevel: temperature, luminance, humidity", 0, {0x31, 0x02, 0x15}, {11, 12, 15}},
      {"multilevel: second mask, type 17 CO2", 0, {0x31, 0x02, 0x00, 0x00, 0x01}, {19}},
      {"multilevel: type 2 has none", 0, {0x31, 0x02, 0x02}, {}},
      {"notification: mask 0x02 is smoke", 0, {0x71, 0x08, 0x01, 0x02}, {17}},
      {"notification: mask count limits", 0, {0x71, 0x08, 0x01, 0x02, 0x01}, {17}},
      {"notification: count beyond the command", 0, {0x71, 0x08, 0x05, 0x20}, {20}},
      {"notification: not for the siren", 0x0101040A, {0x71, 0x08, 0x01, 0x02}, {}},
      {"notification: too short", 0, {0x71, 0x08}, {}},
  };
  for (const auto& r : rows) {
    SetUp();
    DevInfoPtr dev = Device(r.code, {{0, 16}});
    Send(r.cmd);
    std::vector<uint8_t> ids;
    for (const auto& ch : GetChannelList(dev.get()))
      if (ch->chid != 0) {
        ids.push_back(ch->chid);
        EXPECT_EQ(ch->functype, ch->chid) << r.name;
        EXPECT_EQ(ch->isVirtual, 1) << r.name;
      }
    EXPECT_EQ(ids, r.channels) << r.name;
    EXPECT_EQ(GetBaseChannel(dev)->functype, 16) << r.name;  // never renamed
    EXPECT_EQ(GetBaseChannel(dev)->isVirtual, 0) << r.name;
    TearDown();
  }
}

TEST_F(Measurements, BatteryAndWakeUpReports) {
  DevInfoPtr dev = Device(0);
  Send({0x80, 0x03, 0xFF});
  EXPECT_EQ(dev->battery, 0xEE);
  Send({0x80, 0x03, 57});
  EXPECT_EQ(dev->battery, 57);
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4002, kGid, 0, ""}, {4003, kGid, 0, ""}}));

  Send({0x84, 0x06, 0x01, 0x51, 0x80, 0x01});
  EXPECT_EQ(dev->wakeupInterval, 86400);
  EXPECT_EQ(dev->wakeupDestGid, 0x0101);
  Send({0x84, 0x06, 0xFF, 0xFF, 0xFF, 0x07});  // 3 bytes are unsigned
  EXPECT_EQ(dev->wakeupInterval, 0xFFFFFF);
  EXPECT_EQ(dev->wakeupDestGid, 0x0107);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(Measurements, ThermostatReports) {
  DevInfoPtr dev = Device(0, {{0, 0}, {32, 32}, {33, 33}, {34, 34}});
  Send({0x44, 0x03, 0x03});
  Send({0x44, 0x03, 0x83});  // above 127 reads as 0
  Send({0x40, 0x03, 0xE1});
  Send({0x43, 0x03, 0x01, 0x22, 0x00, 0xDD});  // 22.1 C
  Send({0x43, 0x03, 0x01, 0x09, 72});          // 72 F
  ChInfoPtr fan = GetChannelFromDevice(dev, 32), mode = GetChannelFromDevice(dev, 33),
            setpoint = GetChannelFromDevice(dev, 34);
  EXPECT_EQ(fan->sensorValue, 0);
  EXPECT_EQ(fan->controlType, 32);
  EXPECT_EQ(fan->sensorType, 3);
  EXPECT_EQ(mode->sensorValue, 1);
  EXPECT_EQ(mode->valueFuncType, 33);
  EXPECT_EQ(setpoint->sensorValue, 720);
  EXPECT_EQ(setpoint->sensorUnit, 2);
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4901, kGid, 32, ""},
                                                    {4901, kGid, 32, ""},
                                                    {4902, kGid, 33, ""},
                                                    {4903, kGid, 34, ""},
                                                    {4903, kGid, 34, ""}}));
  Send({0x43, 0x03, 0x01});  // too short for a value: only marked
  EXPECT_TRUE(TakeEvents().empty());

  TearDown();
  SetUp();
  DevInfoPtr base = Device(0, {{0, 0}, {34, 34}});
  base->manufacturerId = 0x0002;
  base->productType = 0x0005;
  Send({0x43, 0x03, 0x01, 0x01, 21});
  EXPECT_EQ(GetBaseChannel(base)->sensorValue, 210);
  EXPECT_EQ(GetChannelFromDevice(base, 34)->sensorValue, 0);
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4903, kGid, 0, ""}}));

  TearDown();
  SetUp();
  Device(0);  // no thermostat channels: nothing
  Send({0x44, 0x03, 0x03});
  Send({0x40, 0x03, 0x01});
  Send({0x43, 0x03, 0x01, 0x01, 21});
  EXPECT_TRUE(TakeEvents().empty());
}
