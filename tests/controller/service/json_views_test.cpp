// The JSON views: the device lists of "getdevice" and "get_all_device" with their exact keys (the
// automation daemon parses them), the virtual devices, the effects of the channel view, events,
// interfaces and module ids.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "cc/switch_products.h"
#include "controller.h"
#include "firmware_info.h"
#include "link/frame.h"
#include "model/device_model.h"
#include "model/gw_types.h"
#include "service_fixture.h"
#include "service_sim_fixture.h"
#include "service_state.h"

namespace sdktest {
namespace {

using JsonViews = ServiceTest;

std::set<std::string> Keys(const json_t* o) {
  std::set<std::string> keys;
  const char* k;
  json_t* v;
  json_object_foreach(const_cast<json_t*>(o), k, v) keys.insert(k);
  return keys;
}

std::vector<json_int_t> Uids(const json_t* reply) {
  std::vector<json_int_t> uids;
  size_t i;
  json_t* d;
  json_array_foreach(json_object_get(reply, "device"), i, d) uids.push_back(Int(d, "uid"));
  return uids;
}

const json_t* FirstChannel(const json_t* reply, size_t device = 0) {
  return json_array_get(json_object_get(json_array_get(json_object_get(reply, "device"), device), "channel"), 0);
}

TEST_F(JsonViews, DeviceListsOfOneUidOfAModuleAndOfAll) {
  OpenPort();
  m_->homeid = 0xC0FFEE01;
  EXPECT_EQ(Uids(Ask(R"({"control":{"cmd":"getdevice","uid":256}})").get()), std::vector<json_int_t>{})
      << "the controller itself is never listed";
  AddNode(2);
  AddNode(3);
  const struct {
    const char* request;
    std::vector<json_int_t> uids;
  } cases[] = {
      {R"({"control":{"cmd":"getdevice","uid":256}})", {258, 259, 511}},
      {R"({"control":{"cmd":"getdevice","uid":258}})", {258}},
      {R"({"control":{"cmd":"getdevice","uid":260}})", {}},
      {R"({"control":{"cmd":"getdevice","uid":0}})", {258, 259, 511}},
      {R"({"control":{"cmd":"get_all_device","uid":0}})", {258, 259, 511}},
      {R"({"control":{"cmd":"getdevice","uid":65794}})", {258}},
      {R"({"control":{"cmd":"getdevice","uid":512}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    JsonPtr r = Ask(c.request);
    EXPECT_EQ(Int(json_object_get(r.get(), "control"), "respcode"), 100);
    EXPECT_EQ(Uids(r.get()), c.uids);
  }
  EXPECT_EQ(Text(json_array_get(json_object_get(Ask(R"({"control":{"cmd":"getdevice","uid":258}})").get(), "device"),
                                0),
                 "home_id"),
            "C0FFEE01");
  // A closed port hides the module from one-uid lookups; the list of everything still shows it.
  m_->fd = -1;
  EXPECT_EQ(Uids(Ask(R"({"control":{"cmd":"getdevice","uid":258}})").get()), std::vector<json_int_t>{});
  EXPECT_EQ(Uids(Ask(R"({"control":{"cmd":"get_all_device","uid":0}})").get()), (std::vector<json_int_t>{258, 259, 511}));
}

TEST_F(JsonViews, DeviceAndChannelCarryExactlyTheirKeysAndValues) {
  OpenPort();
  DevInfoPtr d = AddNode(7);
  d->globalProductCode = 0x0001A2B3;
  d->manufacturerId = 0x0086;
  d->productType = 3;
  d->productId = 0x0060;
  d->battery = 0xFF;
  d->lastTamperTime = 0;
  const uint8_t versions[5] = {3, 4, 5, 6, 7};
  memcpy(d->versionInfo, versions, 5);
  d->deviceType = 0x1234;
  snprintf(d->map, sizeof d->map, "kitchen");
  ChInfoPtr c = GetBaseChannel(d);
  c->statusFlag = 0x80000001u;
  c->genericClass = 0x10;
  c->specificClass = 0x01;
  c->basicValue = 255;
  c->functype = 23;
  c->controlType = 22;
  c->lastBeatTime = 1700000000 - 60;
  c->sensorState = 1;
  c->sensorUnit = 2;
  c->sensorValue = -215;
  c->secure = 1;
  c->mainScene = 4;
  c->tamperNotify = 1;
  c->lowBattNotify = 1;
  c->multiChannelAssociation = 2;
  c->responseTime = 40000;
  c->dimOnValue = 99;
  c->switchAllMode = 0;
  snprintf(c->name, sizeof c->name, "Lamp \xFF");  // not UTF-8: shown with '?'

  JsonPtr r = Ask(R"({"control":{"cmd":"getdevice","uid":263}})");
  const json_t* dev = json_array_get(json_object_get(r.get(), "device"), 0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(Keys(dev), (std::set<std::string>{"Application_Subversion", "Application_Version", "Manufacture ID",
                                               "Product ID", "Product type", "Protocol_Subversion", "Protocol_Version",
                                               "battery", "channel", "code", "home_id", "lasttampertime",
                                               "lasttampertime_utc", "map", "uid"}));
  const struct {
    const char* key;
    json_int_t value;
  } ints[] = {{"uid", 263},          {"battery", 255},          {"lasttampertime_utc", 0}, {"Protocol_Version", 4},
              {"Protocol_Subversion", 5}, {"Application_Version", 6}, {"Application_Subversion", 7},
              {"Manufacture ID", 0x86}, {"Product type", 3},     {"Product ID", 0x60}};
  for (const auto& i : ints) EXPECT_EQ(Int(dev, i.key), i.value) << i.key;
  EXPECT_EQ(Text(dev, "code"), "0001A2B3");
  EXPECT_EQ(Text(dev, "lasttampertime"), "0");
  EXPECT_EQ(Text(dev, "map"), "kitchen");

  const json_t* ch = FirstChannel(r.get());
  EXPECT_EQ(Keys(ch), (std::set<std::string>{"Dim_ON_Value", "basicvalue", "chid", "ctrltype", "functype", "generic",
                                              "lastbeattime", "lastbeattime_utc", "lowbattnotify", "mainscene",
                                              "mutichannelassociation", "name", "response_time", "security",
                                              "sensorstate", "sensorunit", "sensorvalue", "specific", "status_flag",
                                              "switch_all", "tampernotify", "type"}));
  const struct {
    const char* key;
    json_int_t value;
  } chInts[] = {{"status_flag", 0x80000001LL}, {"chid", 0}, {"lastbeattime_utc", 1700000000 - 60}, {"sensorstate", 1},
                {"security", 1}, {"mainscene", 4}, {"tampernotify", 1}, {"lowbattnotify", 1}, {"basicvalue", 255},
                {"Dim_ON_Value", 99}, {"functype", 23}, {"ctrltype", 22}, {"switch_all", 0},
                {"response_time", 40000}, {"sensorunit", 2}, {"sensorvalue", -215}, {"mutichannelassociation", 2},
                {"type", 0x1234}, {"generic", 0x10}, {"specific", 0x01}};
  for (const auto& i : chInts) EXPECT_EQ(Int(ch, i.key), i.value) << i.key;
  EXPECT_EQ(Text(ch, "name"), "Lamp ?");
  char expected[32];
  GetDatetimeString(1700000000 - 60, expected, sizeof expected);
  EXPECT_EQ(Text(ch, "lastbeattime"), expected);
}

TEST_F(JsonViews, FurtherChannelsHaveTypeZeroAndTheirOwnClasses) {
  OpenPort();
  DevInfoPtr d = AddNode(9);
  d->deviceType = 5;
  auto extra = std::make_shared<ChInfo>();
  extra->gid = d->gid;
  extra->chid = 2;
  extra->genericClass = 0x11;
  d->channels.push_back(std::move(extra));
  JsonPtr r = Ask(R"({"control":{"cmd":"getdevice","uid":265}})");
  const json_t* chs = json_object_get(json_array_get(json_object_get(r.get(), "device"), 0), "channel");
  ASSERT_EQ(json_array_size(chs), 2u);
  EXPECT_EQ(Int(json_array_get(chs, 0), "type"), 5);
  EXPECT_EQ(Int(json_array_get(chs, 1), "type"), 0);
  EXPECT_EQ(Int(json_array_get(chs, 1), "chid"), 2);
  EXPECT_EQ(Int(json_array_get(chs, 1), "generic"), 0x11);
}

TEST_F(JsonViews, VirtualDevicesAreRenderedFromTheirRecords) {
  OpenPort();
  DevInfoPtr lamp = AddNode(2);
  GetBaseChannel(lamp)->switchAllMode = 255;
  GetBaseChannel(lamp)->sensorValue = 12;
  const time_t now = 1700000000;
  svc().views.gSunriseTime = 1699990000;
  svc().views.gSunsetTime = 1700030000;
  svc().views.gSunriseFiredSlot = 3;
  svc().views.gSunsetFiredSlot = 5;
  ctl().switches.scene_number = 42;
  ctl().switches.getkvrdJ2_flag = 6;
  svc().views.switch_all_val = 1;
  svc().views.gTimerEnable = 1;
  // The module's list: real devices, then switch all, sunrise, sunset, timer and scene status.
  EXPECT_EQ(Uids(Ask(R"({"control":{"cmd":"getdevice","uid":256}})").get()),
            (std::vector<json_int_t>{258, 510, 509, 508, 512, 511}));
  const struct {
    int uid;
    const char* code;
    const char* name;
    json_int_t functype, basic, dimOn, switchAll, sensor;
    bool beatIsNow;
  } cases[] = {
      {510, "01010000", "SWITCH_ALL", 23, 255, 255, 255, 12, true},
      {509, "01010001", "SUN RISE", 42, 3, 255, 255, 1699990000, true},
      {508, "01010002", "SUN SET", 43, 5, 255, 255, 1700030000, true},
      {511, "01010003", "Scene number", 44, 42, 6, 0, 42, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    JsonPtr r = Ask("{\"control\":{\"cmd\":\"getdevice\",\"uid\":" + std::to_string(c.uid) + "}}");
    const json_t* devs = json_object_get(r.get(), "device");
    ASSERT_EQ(json_array_size(devs), 1u);
    const json_t* dev = json_array_get(devs, 0);
    EXPECT_EQ(Int(dev, "uid"), c.uid);
    EXPECT_EQ(Text(dev, "code"), c.code);
    ASSERT_EQ(json_array_size(json_object_get(dev, "channel")), 1u);
    const json_t* ch = FirstChannel(r.get());
    EXPECT_EQ(Text(ch, "name"), c.name);
    EXPECT_EQ(Int(ch, "functype"), c.functype);
    EXPECT_EQ(Int(ch, "ctrltype"), c.functype);
    EXPECT_EQ(Int(ch, "basicvalue"), c.basic);
    EXPECT_EQ(Int(ch, "Dim_ON_Value"), c.dimOn);
    EXPECT_EQ(Int(ch, "switch_all"), c.switchAll);
    EXPECT_EQ(Int(ch, "sensorvalue"), c.sensor);
    EXPECT_EQ(Int(ch, "sensorunit"), 0);
    EXPECT_EQ(json_object_get(ch, "response_time"), nullptr);
    if (c.beatIsNow) {
      EXPECT_EQ(Int(ch, "lastbeattime_utc"), now);
    }
  }
  EXPECT_EQ(Int(FirstChannel(Ask(R"({"control":{"cmd":"getdevice","uid":511}})").get()), "mutichannelassociation"), 0);
  // Without their state the virtual uids fall back to a device of that gid: none.
  svc().views.gSunriseTime = svc().views.gSunsetTime = 0;
  for (int uid : {509, 508})
    EXPECT_EQ(Uids(Ask("{\"control\":{\"cmd\":\"getdevice\",\"uid\":" + std::to_string(uid) + "}}").get()),
              std::vector<json_int_t>{});
  RemoveDeviceFromDongle(m_, 258);
  svc().views.gSwitchAllGid = 0;
  EXPECT_EQ(Uids(Ask(R"({"control":{"cmd":"getdevice","uid":511}})").get()), std::vector<json_int_t>{})
      << "scene status needs a device besides the controller";
  EXPECT_EQ(Uids(Ask(R"({"control":{"cmd":"getdevice","uid":510}})").get()), std::vector<json_int_t>{});
}

TEST_F(JsonViews, ChannelViewEffectsAndReadings) {
  OpenPort();
  const time_t now = 1700000000;
  struct Row {
    const char* what;
    uint8_t functype, sensorType;
    uint32_t productCode, lastBeat;
    std::vector<uint8_t> valueArea;
    const char* expected;  // the channel's extra keys, printed sorted
  } rows[] = {
      {"PIR, last report 6 s ago: cleared", 14, 0, 0, uint32_t(now - 6), {}, R"({"basicvalue":0})"},
      {"PIR, last report 4 s ago: kept", 14, 0, 0, uint32_t(now - 4), {}, R"({"basicvalue":77})"},
      {"meter", 28, 2, 0, 0, {0xE6, 0, 0x0A, 0, 0x62, 0, 0x2C, 0x01, 0x10, 0x27, 0, 0},
       R"({"basicvalue":77,"meter":{"current":10,"kwh":10000,"pf":98,"voltage":230,"watt":300}})"},
      {"door lock", 31, 4, 0, 0, {20}, R"({"basicvalue":77,"usercode":{"usernum":20}})"},
      {"curtain of a product with a curtain logic", 26, 0, 0x01010173, 0, {},
       R"({"basicvalue":77,"curtain_logic":1})"},
      {"colour switch: mask 31, five components", 41, 0, 0, 0, {0, 0, 7, 0, 255, 0, 128, 0, 0, 0, 0, 0, 1, 1},
       R"({"basicvalue":77,"switch_color":{"comp_mask1":31,"comp_mask2":7,"comp_value":[{"comp_id":0,"value":255},)"
       R"({"comp_id":1,"value":128},{"comp_id":2,"value":0},{"comp_id":3,"value":0},{"comp_id":4,"value":257}]}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DevInfoPtr d = AddNode(4);
    d->globalProductCode = row.productCode;
    ChInfoPtr c = GetBaseChannel(d);
    c->functype = row.functype;
    c->sensorType = row.sensorType;
    c->lastBeatTime = row.lastBeat;
    c->basicValue = 77;
    c->curtainLogic = 1;
    std::copy(row.valueArea.begin(), row.valueArea.end(), c->valueArea);
    JsonPtr r = Ask(R"({"control":{"cmd":"getdevice","uid":260}})");
    JsonPtr got(json_deep_copy(FirstChannel(r.get())));
    for (const char* plain : {"status_flag", "chid", "lastbeattime", "lastbeattime_utc", "sensorstate", "security",
                              "mainscene", "tampernotify", "lowbattnotify", "Dim_ON_Value", "name", "functype",
                              "ctrltype", "switch_all", "response_time", "sensorunit", "sensorvalue",
                              "mutichannelassociation", "type", "generic", "specific"})
      json_object_del(got.get(), plain);
    char* printed = json_dumps(got.get(), kJsonReplyFlags);
    EXPECT_STREQ(printed, row.expected);
    free(printed);
    if (row.functype == 14) {
      EXPECT_EQ(c->basicValue, row.lastBeat == uint32_t(now - 6) ? 0 : 77) << "kept in the record";
    }
    if (row.functype == 41) {
      EXPECT_EQ(c->valueArea[0], 31) << "kept in the record";
    }
  }
}

// Reports rewrite a device's identity, versions, classes, battery and heartbeat on the serial thread
// while the bus listener renders it: every answer is whole (no torn identity; a ThreadSanitizer
// build reports any unguarded access here).
TEST_F(JsonViews, DeviceRenderedWhileReportsArrive) {
  OpenPort();
  DevInfoPtr d = AddNode(4);
  ChInfoPtr c = GetBaseChannel(d);
  c->functype = 41;
  constexpr int kRounds = 200;
  std::thread serial([&] {
    for (int i = 0; i < kRounds; ++i) {
      const uint8_t b = static_cast<uint8_t>(i);
      for (const auto& f : {AppCmd(4, {0x72, 0x05, b, b, b, b, b, b}), AppCmd(4, {0x86, 0x12, 3, b, b, b, b}),
                            AppCmd(4, {0x80, 0x03, b})})
        PacketParserZwave(f.data(), f.size(), m_);
      Dispatch(m_, Frame(0x01, 0x41, {0xD3, 0x9C, 0x00, 0x04, 0x10, b}), 0x0104);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    JsonPtr r = Ask(R"({"control":{"cmd":"getdevice","uid":260}})");
    const json_t* dev = json_array_get(json_object_get(r.get(), "device"), 0);
    ASSERT_NE(dev, nullptr);
    const json_int_t id = Int(dev, "Manufacture ID");
    EXPECT_EQ(Int(dev, "Product type"), id) << "one report's identity";
    EXPECT_EQ(Int(dev, "Product ID"), id) << "one report's identity";
  }
  serial.join();
  JsonPtr last = Ask(R"({"control":{"cmd":"getdevice","uid":260}})");
  const json_t* dev = json_array_get(json_object_get(last.get(), "device"), 0);
  EXPECT_EQ(Int(dev, "Manufacture ID"), 0xC7C7);
  EXPECT_EQ(Int(dev, "Application_Subversion"), 199);
  EXPECT_EQ(Int(dev, "battery"), 199);
  EXPECT_EQ(Int(FirstChannel(last.get()), "specific"), 199);
}

// The value reports of every family arrive on the serial thread while the bus listener renders
// both devices: each handler writes what the views read under the device's channel lock and raises
// its events after it (a ThreadSanitizer build reports any unguarded write here). The last round's
// values are what the views show afterwards.
TEST_F(JsonViews, DevicesRenderedWhileValueReportsOfEveryFamilyArrive) {
  OpenPort();
  DevInfoPtr d = AddNode(5);
  ChInfoPtr base = GetBaseChannel(d);
  base->functype = 27;
  base->cmdClassList[0] = 0x32;  // Meter version 3
  base->ccVersion[0] = 3;
  CreateChannelToDevice(d.get(), 1);
  CreateChannelToDevice(d.get(), 2)->functype = GW_FUNC_COLOR_LIGHT;
  const uint8_t doorWindow = ConvertZWaveSensorBinaryTypeToGWFuncType(10);
  const uint8_t temperature = ConvertZWaveSensorMultilevelTypeToGWFuncType(1);
  ASSERT_NE(doorWindow, 0);
  ASSERT_NE(temperature, 0);
  for (uint8_t ft : {doorWindow, temperature, uint8_t{GW_FUNC_THERMOSTAT_FAN}, uint8_t{GW_FUNC_THERMOSTAT_MODE},
                     uint8_t{GW_FUNC_THERMOSTAT_TEMPERATURE}})
    CommonAddVirtualChannel(d.get(), ft, static_cast<GWFuncType>(ft));
  DevInfoPtr keypad = AddNode(6);
  keypad->globalProductCode = switch_products::kKeypad;
  CreateChannelToDevice(keypad.get(), 1);

  constexpr int kRounds = 200;
  std::thread serial([&] {
    for (int i = 0; i < kRounds; ++i) {
      const uint8_t b = static_cast<uint8_t>(i), odd = (i & 1) ? 0xFF : 0x00;
      const std::vector<uint8_t> frames[] = {
          AppCmd(5, {0x20, 0x03, b}),                                 // Basic Report
          AppCmd(5, {0x20, 0x01, b}),                                 // Basic Set
          AppCmd(5, {0x25, 0x03, odd}),                               // Binary Switch Report
          AppCmd(5, {0x26, 0x03, static_cast<uint8_t>(b % 100)}),     // Multilevel Switch Report
          AppCmd(5, {0x26, 0x01, static_cast<uint8_t>(b % 100)}),     // Multilevel Switch Set
          AppCmd(5, {0x27, 0x03, b}),                                 // All Switch Report
          AppCmd(5, {0x30, 0x03, odd}),                               // Binary Sensor Report, version 1
          AppCmd(5, {0x30, 0x03, odd, 0x08}),                         // tamper
          AppCmd(5, {0x30, 0x03, odd, 10}),                           // door/window
          AppCmd(5, {0x31, 0x05, 0x01, 0x22, 0x00, b}),               // Multilevel Sensor Report
          AppCmd(5, {0x60, 0x0D, 1, 0, 0x32, 0x02, 0x21, 0x32, 0x00, b}),  // Meter Report of end point 1
          AppCmd(5, {0x60, 0x0A, 0x01, 0x10, 0x01, 0x25, 0x32}),      // capability of end point 1
          AppCmd(5, {0x60, 0x0D, 2, 0, 0x33, 0x04, 0x00, b}),         // Color Switch Report of end point 2
          AppCmd(5, {0x40, 0x03, static_cast<uint8_t>(b & 0x1F)}),    // Thermostat Mode Report
          AppCmd(5, {0x43, 0x03, 0x01, 0x22, 0x00, b}),               // Thermostat Setpoint Report
          AppCmd(5, {0x44, 0x03, static_cast<uint8_t>(b / 2)}),       // Thermostat Fan Mode Report
          AppCmd(5, {0x71, 0x05, 0, 0, 0, 0xFF, 0x07, 0x03}),         // Notification: tampering
          AppCmd(5, {0x71, 0x05, 0, 0, 0, 0xFF, 0x07, 0x07}),         // motion
          AppCmd(5, {0x71, 0x05, 0, 0, 0, 0xFF, 18, static_cast<uint8_t>(i & 1)}),
          AppCmd(5, {0x71, 0x05, 21, 0x01}),                          // version-1 alarm: locked
          AppCmd(5, {0x62, 0x03, odd}),                               // Door Lock Operation Report
          AppCmd(5, {0x62, 0x01, odd}),                               // Door Lock Operation Set
          AppCmd(5, {0x6F, 0x01, b, 0x00, static_cast<uint8_t>(3 + (i & 1))}),  // Entry Control
          AppCmd(5, {0x94, 0x01, b, 0x00, 0x00, 0x00, 0x00, 0x04}),   // Simple AV Control: disarm key
          AppCmd(5, {0x63, 0x05, b}),                                 // Users Number Report
          AppCmd(6, {0x5B, 0x03, b, 0x00, static_cast<uint8_t>(b % 25)}),  // Central Scene of the keypad
          Frame(0x00, 0x49, {0x84, 5, 5, 0x04, 0x10, static_cast<uint8_t>(1 + (i & 1)), 0x32, 0x25}),  // node info
      };
      for (const auto& f : frames) PacketParserZwave(f.data(), f.size(), m_);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    JsonPtr r = Ask(R"({"control":{"cmd":"getdevice","uid":256}})");
    const size_t listed = json_array_size(json_object_get(r.get(), "device"));
    EXPECT_GE(listed, 2u) << "round " << i;
    if (listed < 2) break;  // the report thread is joined before the test ends
  }
  serial.join();

  auto channel = [](const json_t* dev, int chid) -> const json_t* {
    size_t i;
    json_t* c;
    json_array_foreach(json_object_get(dev, "channel"), i, c) if (Int(c, "chid") == chid) return c;
    return nullptr;
  };
  JsonPtr r5 = Ask(R"({"control":{"cmd":"getdevice","uid":261}})");
  const json_t* dev = json_array_get(json_object_get(r5.get(), "device"), 0);
  ASSERT_NE(dev, nullptr);
  EXPECT_NE(Int(dev, "lasttampertime_utc"), 0);
  EXPECT_EQ(Int(json_object_get(channel(dev, 0), "usercode"), "usernum"), 199);
  EXPECT_EQ(Int(channel(dev, 0), "switch_all"), 199);
  EXPECT_EQ(Int(channel(dev, 0), "specific"), 2) << "the last node information";
  EXPECT_EQ(Int(json_object_get(channel(dev, 1), "meter"), "watt"), 199);
  const json_t* color = json_object_get(channel(dev, 2), "switch_color");
  EXPECT_EQ(Int(json_array_get(json_object_get(color, "comp_value"), 0), "value"), 199);
  EXPECT_EQ(Int(channel(dev, doorWindow), "basicvalue"), 255);
  EXPECT_EQ(Int(channel(dev, temperature), "sensorvalue"), 199);
  EXPECT_EQ(Int(channel(dev, GW_FUNC_THERMOSTAT_FAN), "sensorvalue"), 99);
  EXPECT_EQ(Int(channel(dev, GW_FUNC_THERMOSTAT_MODE), "sensorvalue"), 199 & 0x1F);
  EXPECT_EQ(Int(channel(dev, GW_FUNC_THERMOSTAT_TEMPERATURE), "sensorvalue"), 199);
  JsonPtr r6 = Ask(R"({"control":{"cmd":"getdevice","uid":262}})");
  EXPECT_EQ(Int(channel(json_array_get(json_object_get(r6.get(), "device"), 0), 1), "sensorvalue"), (199 % 25) * 10);
}

using JsonViewsSim = ServiceSimTest;

// Interviews of nodes on the job worker, with the reports they bring on the serial thread
// (association groupings and members, wake-up interval, end points, Switch All, battery), while the
// bus thread renders the device list, reads the Switch All mode and saves the database.
TEST_F(JsonViewsSim, DevicesRenderedWhileNodesAreInterviewed) {
  constexpr uint8_t kNodes[] = {2, 3, 4, 5};
  const struct {
    uint8_t cc, cmd;
    std::vector<uint8_t> report;
  } replies[] = {
      {0x27, 0x02, {0x27, 0x03, 0xFF}},                                // Switch All: on and off
      {0x84, 0x05, {0x84, 0x06, 0x00, 0x54, 0x60, 0x01}},              // wakes up every 21600 s, to node 1
      {0x60, 0x07, {0x60, 0x08, 0x00, 0x02}},                          // two end points
      {0x60, 0x09, {0x60, 0x0A, 0x01, 0x10, 0x01, 0x25, 0x8E}},        // end point 1: a binary switch
      {0x8E, 0x02, {0x8E, 0x03, 0x01, 0x05, 0x00, 0x00, 0x01, 0x01}},  // group 1 holds end point 1 of node 1
      {0x80, 0x02, {0x80, 0x03, 0x64}},                                // battery 100 %
  };
  for (uint8_t id : kNodes) {
    zwsim::Node node;
    node.id = id;
    node.classes = {0x25, 0x27, 0x60, 0x72, 0x80, 0x84, 0x85, 0x86, 0x8E};
    sim_->addNode(node);
    for (const auto& r : replies) sim_->setReply(id, r.cc, r.cmd, r.report);
  }
  RFDongle* m = BringUp();

  // The bring-up queued the interviews 20 cycles ahead; the cycles after them run what their
  // reports queue.
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    for (int i = 0; i < 40; ++i) {
      RunJobCycle(m, true);
      RunJobCycle(m, false);
    }
    workerDone = true;
  });
  int rounds = 0;
  while (!workerDone) {
    JsonPtr r = Ask(R"({"control":{"cmd":"getdevice","uid":256}})");
    const size_t listed = json_array_size(json_object_get(r.get(), "device"));
    EXPECT_GE(listed, std::size(kNodes)) << "round " << rounds;
    if (listed < std::size(kNodes)) break;  // the worker is joined before the test ends
    const uint16_t gid = GetGlobalDeviceID(1, kNodes[rounds % std::size(kNodes)]);
    Ask(R"({"control":{"cmd":"all_switch_get","uid":)" + std::to_string(gid) + "}}");
    Ask(R"({"control":{"cmd":"savedata","uid":256}})");
    ++rounds;
  }
  worker.join();
  EXPECT_GT(rounds, 0);

  for (uint8_t id : kNodes) {
    SCOPED_TRACE("node " + std::to_string(id));
    const uint16_t gid = GetGlobalDeviceID(1, id);
    DevInfoPtr d = GetDeviceFromDongle(m, gid);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->wakeupInterval, 21600);
    EXPECT_EQ(d->wakeupDestGid, 0x0101);
    EXPECT_EQ(GetBaseChannel(d)->maxGroups, 1);
    EXPECT_EQ(d->battery, 100);
    const std::string uid = std::to_string(gid);
    JsonPtr r = Ask(R"({"control":{"cmd":"getdevice","uid":)" + uid + "}}");
    const json_t* channels = json_object_get(json_array_get(json_object_get(r.get(), "device"), 0), "channel");
    ASSERT_EQ(json_array_size(channels), 3u);
    EXPECT_EQ(Int(json_array_get(channels, 0), "switch_all"), 255);
    EXPECT_EQ(Int(json_array_get(channels, 0), "mutichannelassociation"), 1);
    EXPECT_EQ(Int(json_array_get(channels, 1), "functype"), GW_FUNC_BINARY_SWITCH);
    JsonPtr a = Ask(R"({"control":{"cmd":"all_switch_get","uid":)" + uid + "}}");
    EXPECT_EQ(Int(json_object_get(a.get(), "control"), "val"), 255);
  }
}

TEST_F(JsonViews, EventsNewestFirstAfterASequence) {
  OpenPort();
  const uint8_t bad[] = {'o', 'k', 0xC3, 0x28, '!'};
  DongleAddResponseMsg(m_, 5002, 0x0102, 0, 0, nullptr);
  DongleAddResponseMsg(m_, 4102, 0x0105, 1, sizeof bad, bad);
  DongleAddResponseMsg(m_, 100, 0x0100, 0, 0, nullptr);
  const uint32_t newest = m_->lastEventSeq;
  const struct {
    uint32_t seq;
    std::vector<json_int_t> codes;
  } cases[] = {{0, {100, 4102, 5002}}, {newest - 2, {100, 4102}}, {newest, {}}};
  for (const auto& c : cases) {
    JsonPtr a(json_array());
    ConvertEventToJson(a.get(), m_, c.seq);
    std::vector<json_int_t> codes;
    size_t i;
    json_t* e;
    json_array_foreach(a.get(), i, e) codes.push_back(Int(e, "code"));
    EXPECT_EQ(codes, c.codes) << "after " << c.seq;
  }
  JsonPtr a(json_array());
  ConvertEventToJson(a.get(), m_, newest - 2);
  const json_t* door = json_array_get(a.get(), 1);
  EXPECT_EQ(Int(door, "uid"), 0x0105);
  EXPECT_EQ(Int(door, "chid"), 1);
  EXPECT_EQ(Int(door, "seq"), newest - 1);
  EXPECT_EQ(Text(door, "data"), "ok?(!");
  char time[32];
  GetDatetimeString(1700000000, time, sizeof time);
  EXPECT_EQ(Text(door, "time"), time);
  EXPECT_EQ(Text(json_array_get(a.get(), 0), "msg"), "OK");
}

TEST_F(JsonViews, InterfacesAndModuleIdsWithoutThePlatform) {
  OpenPort();
  m_->homeid = 0xC0FFEE01;
  m_->panId = 0xC0FFEE01;
  m_->nodeid = 1;
  m_->chiptype = 5;
  m_->chipver = 0;
  m_->modulever = 8;
  SetNodeMapBit(m_, 2, true);
  svc().views.gTimerEnable = 1;
  JsonPtr r(json_object());
  WriteReportInterface(r.get(), 0);
  const json_t* ifaces = json_object_get(r.get(), "iface");
  ASSERT_EQ(json_array_size(ifaces), 2u) << "module 1 and the cameras; module 2 has no port";
  const json_t* zw = json_array_get(ifaces, 0);
  EXPECT_EQ(Int(zw, "protocol"), 1);
  EXPECT_EQ(Int(zw, "uid"), 256);
  EXPECT_EQ(Text(zw, "version"), "5.0.8");
  EXPECT_EQ(Text(zw, "panid"), "C0FFEE01");
  const json_t* z = json_object_get(zw, "zwave");
  EXPECT_EQ(json_object_size(z), 23u);
  EXPECT_EQ(Text(z, "nodemap").size(), 95u);
  EXPECT_EQ(Text(z, "nodemap").substr(0, 6), "02,00,");
  EXPECT_EQ(Int(z, "nodeid"), 1);
  const json_t* cams = json_array_get(ifaces, 1);
  EXPECT_EQ(Int(cams, "protocol"), 11);
  EXPECT_EQ(Int(cams, "uid"), 768);
  EXPECT_EQ(Text(cams, "panid"), "A397A255");
  EXPECT_EQ(json_object_get(cams, "zwave"), nullptr);
  // No platform process: the NVRAM texts are missing.
  const json_t* hw = json_object_get(r.get(), "hw");
  EXPECT_EQ(Text(hw, "map"), "");
  EXPECT_EQ(json_object_get(hw, "uuid"), nullptr);
  EXPECT_EQ(json_object_get(hw, "hostname"), nullptr);
  EXPECT_EQ(Text(hw, "model"), "KVQB");
  EXPECT_EQ(svc().views.gTimerEnable, 0);

  const struct {
    uint16_t uid;
    size_t ifaces;
    std::vector<json_int_t> ids;
  } cases[] = {{0, 2, {1}}, {258, 1, {1}}, {512, 0, {}}, {768, 1, {}}};
  for (const auto& c : cases) {
    JsonPtr ri(json_object()), rz(json_object());
    WriteReportInterface(ri.get(), c.uid);
    WriteReportZWID(rz.get(), c.uid);
    EXPECT_EQ(json_array_size(json_object_get(ri.get(), "iface")), c.ifaces) << c.uid;
    std::vector<json_int_t> ids;
    size_t i;
    json_t* v;
    json_array_foreach(json_object_get(rz.get(), "iface"), i, v) ids.push_back(json_integer_value(v));
    EXPECT_EQ(ids, c.ids) << c.uid;
  }
}

TEST_F(JsonViews, FirmwareAndSunTimes) {
  JsonPtr fw = FirmwareToJson();
  EXPECT_EQ(Text(fw.get(), "version"), "1.90");
  EXPECT_EQ(Text(fw.get(), "time"), GetFirmwareDatetime());
  EXPECT_EQ(Text(fw.get(), "time").size(), 20u);  // "May  6 2019 15:58:09"
  svc().views.gSunriseTime = 11;
  svc().views.gSunsetTime = 22;
  EXPECT_EQ(Int(SunTimeToJson(1).get(), "val"), 11);
  EXPECT_EQ(Int(SunTimeToJson(2).get(), "val"), 22);
  EXPECT_EQ(json_object_size(SunTimeToJson(3).get()), 0u);
}


TEST_F(JsonViews, UserCodeReportText) {
  auto set = [](uint8_t user, uint8_t status, const char* code) {
    auto& u = ctl().usercode;
    std::lock_guard<std::mutex> g(u.usercodeReadLock);
    u.userID = user;
    u.userIDstatus = status;
    std::memset(u.usercode_read, 0, sizeof u.usercode_read);
    std::memcpy(u.usercode_read, code, std::min(std::strlen(code), sizeof u.usercode_read));
  };
  set(3, 1, "1234");
  EXPECT_EQ(UsercodereportToJsonstr(), R"({"password":"1234","status":1,"userID":3})");
  set(7, 0, "");
  EXPECT_EQ(UsercodereportToJsonstr(), R"({"status":0,"userID":7})");
  set(12, 1, "12345678901");  // ten bytes, no terminator
  EXPECT_EQ(UsercodereportToJsonstr(), R"({"password":"1234567890","status":1,"userID":12})");
  set(1, 1, "\xC3\xA9\"x");
  EXPECT_EQ(UsercodereportToJsonstr(), R"({"password":"\u00E9\"x","status":1,"userID":1})");
}

}  // namespace
}  // namespace sdktest
