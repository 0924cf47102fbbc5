// Device control keywords: for each kind of device and product, the command bytes sent (read back
// from the parked frames of a sleeping node), the re-query jobs queued, the response code and the
// value a query answers with.
#include <functional>
#include <tuple>

#include "cc/switch_products.h"
#include "controller.h"
#include "json_views.h"
#include "model/device_model.h"
#include "model_fixture.h"
#include "service_fixture.h"
#include "service_state.h"

namespace sdktest {
namespace {

struct Job {
  uint8_t type;
  uint16_t delay;
  uint8_t channel;
  bool operator==(const Job& o) const { return std::tie(type, delay, channel) == std::tie(o.type, o.delay, o.channel); }
};

struct Row {
  const char* what;
  std::function<void(DevInfo&)> setup;
  std::string request;  // the "control" members after "uid":261
  int code;
  std::vector<Bytes> sent;
  std::vector<Job> jobs;
  json_int_t val = -1;  // the reply's "val"; -1: none
  std::function<void()> stored = nullptr;  // checks what the keyword kept, if anything
};

class DeviceControl : public ModelTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    ModelTest::SetUp();
  }

  std::vector<Bytes> TakeSent() {
    std::vector<Bytes> out;
    for (const auto& p : TakeParked()) out.push_back(CommandBytes(*p));
    for (const auto& p : TakeQueued()) out.push_back(CommandBytes(*p));
    return out;
  }
  std::vector<Job> TakeJobs() {
    std::lock_guard<std::mutex> g(m_->quickJobsLock);
    std::vector<Job> out;
    for (const auto& j : m_->quickJobs)
      out.push_back({static_cast<uint8_t>(j->typeAndFlags & 0xFF), j->delayTick, j->channel});
    m_->quickJobs.clear();
    return out;
  }
  void Check(const Row& row) {
    SCOPED_TRACE(row.what);
    DevInfoPtr d = AddDevice(kGid, false, {0x20, 0x25, 0x26});
    d->globalProductCode = 0x12345678;  // a product without re-query rules
    GetBaseChannel(d)->basicValue = 77;
    if (row.setup) row.setup(*d);
    TakeSent();
    TakeJobs();
    // A command sent at once waits for the module's answer, which never comes: its wait runs out.
    JsonPtr r = RunAdvancing([&] { return Ask(R"({"control":{"uid":261,)" + row.request + "}}"); });
    const json_t* control = json_object_get(r.get(), "control");
    EXPECT_EQ(Int(control, "respcode"), row.code);
    EXPECT_EQ(TakeSent(), row.sent);
    EXPECT_EQ(TakeJobs(), row.jobs);
    const json_t* val = json_object_get(control, "val");
    EXPECT_EQ(val ? json_integer_value(val) : -1, row.val);
    if (row.stored) row.stored();
  }
};

void Base(DevInfo& d, uint8_t functype, uint32_t code = 0x12345678) {
  d.globalProductCode = code;
  GetBaseChannel(&d)->functype = functype;
}

ChInfoPtr EndPoint(DevInfo& d, uint8_t chid, uint8_t functype) {
  ChInfoPtr ep = CreateChannelToDevice(&d, chid);
  ep->functype = functype;
  return ep;
}

TEST_F(DeviceControl, SwitchOnTheBaseChannel) {
  const Row rows[] = {
      {"binary switch off, product without re-query", [](DevInfo& d) { Base(d, 23); },
       R"("cmd":"switch","chid":0,"val":0)", 100, {{0x25, 0x01, 0x00}}, {}},
      {"binary switch on", [](DevInfo& d) { Base(d, 23); }, R"("cmd":"switch","val":5)", 100, {{0x25, 0x01, 0xFF}}, {}},
      {"query answers the stored value", [](DevInfo& d) { Base(d, 23); }, R"("cmd":"switch","chid":0)", 100,
       {{0x20, 0x02}}, {}, 77},
      {"door lock query", [](DevInfo& d) { Base(d, 31); }, R"("cmd":"switch")", 100, {{0x62, 0x02}}, {}, 77},
      {"product 0 is re-queried after 2 s", [](DevInfo& d) { Base(d, 24, 0); }, R"("cmd":"switch","val":40)", 100,
       {{0x26, 0x01, 40}}, {{JOB_ZWAVE_QUERY_BASIC, 20, 0}}},
      {"door lock driven by Basic Set, re-queried after 5 s",
       [](DevInfo& d) {
         Base(d, 31, 0);
         GetBaseChannel(&d)->controlType = 23;
       },
       R"("cmd":"switch","val":255)", 100, {{0x20, 0x01, 0xFF}}, {{JOB_ZWAVE_QUERY_BASIC, 50, 0}}},
      {"door lock", [](DevInfo& d) { Base(d, 31); }, R"("cmd":"switch","val":255)", 100, {{0x62, 0x01, 0xFF}}, {}},
      {"curtain 0x5211 reversed", [](DevInfo& d) { Base(d, 26, 0x00005211); }, R"("cmd":"switch","val":30)", 100,
       {{0x26, 0x01, 69}}, {{JOB_ZWAVE_QUERY_BASIC, 150, 0}}},
      {"curtain 0x5211 stop", [](DevInfo& d) { Base(d, 26, 0x00005211); }, R"("cmd":"switch","val":103)", 100,
       {{0x26, 0x05, 103}}, {{JOB_ZWAVE_QUERY_BASIC, 150, 0}}},
      {"switch with a temperature input", [](DevInfo& d) { Base(d, 23, 0x0101014D); },
       R"("cmd":"switch","val":16)", 100, {{0x25, 0x01, 0x00}}, {}},
      {"Basic Set products", [](DevInfo& d) { Base(d, 22, 0x01010B58); }, R"("cmd":"switch","val":9)", 100,
       {{0x20, 0x01, 9}}, {}},
      {"siren", [](DevInfo& d) { Base(d, 25); }, R"("cmd":"switch","val":3)", 100, {{0x20, 0x01, 3}}, {}},
      {"colour light", [](DevInfo& d) { Base(d, 41); }, R"("cmd":"switch","val":60)", 100, {{0x26, 0x01, 60}}, {}},
      {"unchanged value re-queried", [](DevInfo& d) { Base(d, 23, 0x01010104); }, R"("cmd":"switch","val":77)", 100,
       {{0x25, 0x01, 0xFF}}, {{JOB_ZWAVE_QUERY_BASIC, 20, 0}}},
      {"changed value not", [](DevInfo& d) { Base(d, 23, 0x01010104); }, R"("cmd":"switch","val":76)", 100,
       {{0x25, 0x01, 0xFF}}, {}},
  };
  for (const auto& row : rows) Check(row);
  EXPECT_EQ(ctl().switches.exe_duration_flag[261], 1);
}

TEST_F(DeviceControl, SwitchOnAnEndPoint) {
  const Row rows[] = {
      {"binary end point", [](DevInfo& d) { EndPoint(d, 2, 23); }, R"("cmd":"switch","chid":2,"val":1)", 100,
       {{0x60, 0x0D, 0x00, 0x02, 0x25, 0x01, 0xFF}}, {}},
      {"query of an end point", [](DevInfo& d) { EndPoint(d, 2, 23)->basicValue = 12; },
       R"("cmd":"switch","chid":2)", 100, {{0x60, 0x0D, 0x00, 0x02, 0x20, 0x02}}, {}, 12},
      {"missing end point: nothing sent", nullptr, R"("cmd":"switch","chid":3,"val":1)", 102, {}, {}},
      {"smart switch end point: Basic 201, watt re-query paced by the scene counter",
       [](DevInfo& d) {
         d.globalProductCode = 0x01011112;
         EndPoint(d, 1, 23);
       },
       R"("cmd":"switch","chid":1,"val":1)", 100, {{0x60, 0x0D, 0x00, 0x01, 0x20, 0x01, 201}},
       {{JOB_ZWAVE_QUERY_CHANNEL_WATT, 30, 1}}},
      {"older smart switch: plain binary set",
       [](DevInfo& d) {
         d.globalProductCode = 0x01010112;
         d.versionInfo[4] = 10;
         EndPoint(d, 1, 23);
       },
       R"("cmd":"switch","chid":1,"val":0)", 100, {{0x60, 0x0D, 0x00, 0x01, 0x25, 0x01, 0x00}}, {}},
      {"two-relay curtain end point reversed",
       [](DevInfo& d) {
         d.globalProductCode = 0x01010173;
         EndPoint(d, 1, 26);
       },
       R"("cmd":"switch","chid":1,"val":30)", 100, {{0x60, 0x0D, 0x00, 0x01, 0x20, 0x01, 69}}, {}},
      {"dimmer end point of product 0", [](DevInfo& d) { Base(d, 24, 0), EndPoint(d, 1, 24); },
       R"("cmd":"switch","chid":1,"val":30)", 100, {{0x60, 0x0D, 0x00, 0x01, 0x20, 0x01, 30}},
       {{JOB_ZWAVE_QUERY_BASIC, 20, 1}}},
  };
  for (const auto& row : rows) Check(row);
}

TEST_F(DeviceControl, SwitchAllAndVirtualDevices) {
  DevInfoPtr lamp = AddDevice(0x0102, true);
  svc().views.gSwitchAllGid = 0x0102;
  TakeSent();
  JsonPtr r = Ask(R"({"control":{"cmd":"switch","uid":510,"val":1}})");
  EXPECT_EQ(Int(json_object_get(r.get(), "control"), "respcode"), 100);
  EXPECT_EQ(svc().views.switch_all_val, 1);
  EXPECT_EQ(TakeSent(), (std::vector<Bytes>{{0x27, 0x04}}));
  ResponseEvent last;
  {
    std::lock_guard<std::mutex> g(m_->eventLock);
    last = *m_->events.back();
  }
  EXPECT_EQ(last.eventCode, 5002);
  EXPECT_EQ(last.gid, 510);

  // The sun devices have no node to send to.
  EXPECT_EQ(Int(json_object_get(Ask(R"({"control":{"cmd":"switch","uid":508,"val":1}})").get(), "control"),
                "respcode"),
            102);
  AddDevice(508, true);
  EXPECT_EQ(Int(json_object_get(Ask(R"({"control":{"cmd":"switch","uid":508,"val":1}})").get(), "control"),
                "respcode"),
            103);
  EXPECT_EQ(TakeSent(), std::vector<Bytes>{});
}

TEST_F(DeviceControl, TwoRelaySwitchesPaceTheirRequery) {
  for (uint8_t node : {2, 3}) AddDevice(GetGlobalDeviceID(1, node), true)->globalProductCode = 0x01010167;
  const Row rows[] = {
      {"251: 2.5 ticks per two-relay switch", [](DevInfo& d) { Base(d, 23, 0x01010167); },
       R"("cmd":"switch","val":251)", 100, {{0x25, 0x01, 0xFF}}, {{JOB_ZWAVE_QUERY_BASIC, 7, 0}}},
      {"253: at once", [](DevInfo& d) { Base(d, 23, 0x01010173); }, R"("cmd":"switch","val":253)", 100,
       {{0x25, 0x01, 0xFF}}, {{JOB_ZWAVE_QUERY_BASIC, 0, 0}}},
  };
  for (const auto& row : rows) Check(row);
  EXPECT_EQ(ctl().switches.nowtimeKVRT_251_252[261], 1700000000u);
  EXPECT_EQ(ctl().switches.nowtimeKVRT_253_254[261], 1700000000u);
}

TEST_F(DeviceControl, OtherControlKeywords) {
  const Row rows[] = {
      {"colour pairs set components 0 and 4", nullptr, R"("cmd":"switch_color_set","val":[2,0,255,4,10])", 100,
       {{0x33, 0x05, 0x05, 0, 255, 1, 0, 2, 0, 3, 0, 4, 10}},
       {{20, 2, 0}, {21, 4, 0}, {22, 6, 0}, {23, 8, 0}, {24, 10, 0}}},
      {"an id outside 0 to 4 changes nothing", nullptr, R"("cmd":"switch_color_set","val":[1,9,50])", 100,
       {{0x33, 0x05, 0x05, 0, 255, 1, 0, 2, 0, 3, 0, 4, 10}},
       {{20, 2, 0}, {21, 4, 0}, {22, 6, 0}, {23, 8, 0}, {24, 10, 0}}},
      {"a pair count past the array", nullptr, R"("cmd":"switch_color_set","val":[1000000000,1,7])", 100,
       {{0x33, 0x05, 0x05, 0, 255, 1, 7, 2, 0, 3, 0, 4, 10}},
       {{20, 2, 0}, {21, 4, 0}, {22, 6, 0}, {23, 8, 0}, {24, 10, 0}}},
      {"switch2 to an end point", nullptr, R"("cmd":"switch2","chid":3,"val":20)", 100,
       {{0x60, 0x0D, 0x00, 0x03, 0x20, 0x01, 20}}, {}},
      {"setpoint of the precision-2 thermostat",
       [](DevInfo& d) {
         d.manufacturerId = 2;
         d.productType = 5;
         d.productId = 4;
       },
       R"("cmd":"thermostattemp","temp":215,"unit":1)", 100, {{0x43, 0x01, 0x01, 0x42, 0x08, 0x66}},
       {{JOB_ZWAVE_THERMOSTAT_SETPOINT_GET, 30, 0}}},
      {"setpoint query", nullptr, R"("cmd":"thermostattemp")", 100, {{0x43, 0x02, 0x00}}, {}},
      {"thermostat mode is remembered as the setpoint type",
       [](DevInfo& d) { GetBaseChannel(&d)->cmdClassList[3] = 0x43; }, R"("cmd":"thermostatmode","val":3)", 100,
       {{0x40, 0x01, 0x03}}, {{JOB_ZWAVE_THERMOSTAT_MODE_GET, 30, 0}}},
      {"fan mode of an end point", nullptr, R"("cmd":"thermostatfan","chid":2,"val":1)", 100,
       {{0x60, 0x0D, 0x00, 0x02, 0x44, 0x01, 0x01}}, {{JOB_ZWAVE_THERMOSTAT_FANMODE_GET, 30, 2}}},
      {"door lock query answers the stored value", nullptr, R"("cmd":"doorlockop")", 100, {{0x62, 0x02}}, {}, 77},
      {"Switch All mode read back", [](DevInfo& d) { GetBaseChannel(&d)->switchAllMode = 255; },
       R"("cmd":"all_switch_get")", 100, {{0x27, 0x02}}, {}, 255},
      {"Switch All set then get", nullptr, R"("cmd":"all_switch_set","val":1)", 100, {{0x27, 0x01, 1}, {0x27, 0x02}}, {}},
      {"Switch All On to every node marks relay 1 of a smart switch that takes part",
       [](DevInfo& d) {
         Base(d, 23, switch_products::kSmartSwitchFE);
         GetBaseChannel(&d)->switchAllMode = 255;
         ctl().switches.KVRDJ1[261] = 0;
       },
       R"("cmd":"all_switch_on")", 100, {{0x27, 0x04}}, {}, -1, [] { EXPECT_EQ(ctl().switches.KVRDJ1[261], 1); }},
      {"Switch All On leaves a smart switch outside Switch All",
       [](DevInfo& d) {
         Base(d, 23, switch_products::kSmartSwitchFE);
         GetBaseChannel(&d)->switchAllMode = 0;
         ctl().switches.KVRDJ1[261] = 0;
       },
       R"("cmd":"all_switch_on")", 100, {{0x27, 0x04}}, {}, -1, [] { EXPECT_EQ(ctl().switches.KVRDJ1[261], 0); }},
      {"Switch All Off to every node clears every relay 1",
       [](DevInfo& d) {
         Base(d, 23, switch_products::kSmartSwitchFE);
         GetBaseChannel(&d)->switchAllMode = 255;
         ctl().switches.KVRDJ1[261] = ctl().switches.KVRDJ1[300] = 1;
       },
       R"("cmd":"all_switch_off")", 100, {{0x27, 0x05}}, {}, -1, [] {
         EXPECT_EQ(ctl().switches.KVRDJ1[261], 0);
         EXPECT_EQ(ctl().switches.KVRDJ1[300], 0);
       }},
      {"AV key to an end point", nullptr, R"("cmd":"simpleAVcontrol","chid":1,"val":32)", 100,
       {{0x60, 0x0D, 0x00, 0x01, 0x94, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 32}}, {}},
      {"central scene slow refresh (bit 7)", nullptr, R"("cmd":"CentralSceneSlow","val":128)", 100,
       {{0x5B, 0x04, 0x80}}, {}},
      {"central scene configuration query", nullptr, R"("cmd":"CentralSceneSlowget")", 100, {{0x5B, 0x05}}, {}},
      {"meter without Meter support: nothing", nullptr, R"("cmd":"getmeter")", 100, {}, {}},
      {"meter of scale 2, sent at once even to a sleeping node",
       [](DevInfo& d) { GetBaseChannel(&d)->cmdClassList[3] = 0x32; }, R"("cmd":"getmeter")", 100,
       {{0x32, 0x01, 0x10}}, {}},
  };
  for (const auto& row : rows) Check(row);
}

}  // namespace
}  // namespace sdktest
