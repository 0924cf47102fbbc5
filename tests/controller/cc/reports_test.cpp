// Report handlers through the dispatch: switch, basic and scene reports (values, the base channel's
// summary of multi-relay switches, events, response time, the Basic Set mask) and the device
// information and association reports (identity, versions, configuration sizes, end points and
// their types, group members and the gateway adding itself).
#include <chrono>

#include "cc/status_change.h"
#include "cc/switch_color.h"
#include "controller.h"
#include "core_fixture.h"
#include "jobs/timer.h"
#include "model/device_model.h"

using namespace sdktest;

namespace {

constexpr uint16_t kGid = 0x0105;

struct Event {
  uint16_t code, gid;
  uint8_t channel;
  bool operator==(const Event& o) const { return code == o.code && gid == o.gid && channel == o.channel; }
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.code << ", " << e.gid << ", " << int(e.channel) << "}";
}

class Reports : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    OpenPort();
    m_->nodeid = 1;
  }
  // A device of that product code whose channels 0.. have the given function types.
  DevInfoPtr Device(uint32_t code, std::vector<std::pair<uint8_t, uint8_t>> channels, uint16_t gid = kGid) {
    DevInfoPtr dev = AddNode(GetDeviceIDFromGID(gid));
    dev->globalProductCode = code;
    for (auto [chid, funcType] : channels) CreateChannelToDevice(dev.get(), chid)->functype = funcType;
    return dev;
  }
  void Send(const Bytes& cmd, uint16_t gid = kGid) { Dispatch(m_, AppCmd(GetDeviceIDFromGID(gid), cmd), gid); }
  std::vector<Event> TakeEvents() {
    std::lock_guard<std::mutex> g(m_->eventLock);
    std::vector<Event> out;
    for (const auto& e : m_->events) out.push_back({e->eventCode, e->gid, e->channel});
    m_->events.clear();
    return out;
  }
  static int Value(const DevInfoPtr& dev, uint8_t chid) {
    ChInfoPtr ch = GetChannelFromDevice(dev, chid);
    return ch ? ch->basicValue : -1;
  }
};

constexpr uint32_t kTwoRelay = 0x01010167, kCurtainRelay = 0x01010173, kFourGang = 0x00005131;
constexpr uint32_t kDimmer = 0x01010551, kCurtain = 0x00005211, kButton = 0x01010939;

}  // namespace

TEST_F(Reports, SwitchAndBasicReportsSetTheChannelsAndRaiseEvents) {
  struct Row {
    const char* name;
    uint32_t code;
    std::vector<std::pair<uint8_t, uint8_t>> channels;  // (chid, function type)
    Bytes cmd;
    std::vector<std::pair<uint8_t, int>> values;  // (chid, basicValue afterwards)
    std::vector<uint16_t> events;                 // codes, in order
  };
  const Row rows[] = {
      {"binary switch", 0, {{0, 23}}, {0x25, 0x03, 0xFF}, {{0, 255}}, {5002}},
      {"dimmer product", kDimmer, {{0, 24}}, {0x26, 0x03, 0x30}, {{0, 0x30}}, {5102}},
      {"two relays: binary 99 from end point 2", kTwoRelay, {{0, 28}, {1, 23}, {2, 23}},
       Encap(2, {0x25, 0x03, 99}), {{0, 21}, {1, 0}, {2, 99}}, {5002, 5102}},
      {"two relays: 102 from end point 3", kTwoRelay, {{0, 28}, {3, 23}}, Encap(3, {0x25, 0x03, 102}),
       {{0, 32}, {3, 102}}, {5002, 5102}},
      {"two relays: 100 from end point 1 is off", kTwoRelay, {{0, 28}, {1, 23}}, Encap(1, {0x25, 0x03, 100}),
       {{0, 10}, {1, 100}}, {5002, 5102}},
      {"two relays: binary report from the base channel", kTwoRelay, {{0, 28}}, {0x25, 0x03, 0xFF}, {{0, 0}}, {}},
      {"two relays: all on (251) switches the switch channels", kTwoRelay, {{0, 28}, {1, 23}, {2, 26}},
       {0x20, 0x03, 251}, {{0, 251}, {1, 255}, {2, 0}}, {5002, 5102}},
      {"two relays: all down (254) closes the curtains", kTwoRelay, {{0, 28}, {1, 23}, {2, 26}},
       {0x20, 0x03, 254}, {{0, 254}, {1, 0}, {2, 0}}, {5002, 5102}},
      {"two relays: 0 without a recent JSON switch", kTwoRelay, {{0, 28}, {1, 23}}, {0x20, 0x03, 0},
       {{0, 0}, {1, 0}}, {5002}},
      {"two relays: other values from the base channel", kTwoRelay, {{0, 28}}, {0x20, 0x03, 50}, {{0, 0}}, {}},
      {"curtain relay end point reports its position reversed", kCurtainRelay, {{0, 28}, {1, 26}},
       Encap(1, {0x20, 0x03, 30}), {{0, 11}, {1, 69}}, {5002, 5102}},
      {"multilevel report of the curtain relay only sums up", kCurtainRelay, {{0, 28}, {1, 26}},
       Encap(1, {0x26, 0x03, 30}), {{0, 11}, {1, 0}}, {5002}},
      {"four-gang scene switch end point 3 on", kFourGang, {{0, 28}, {3, 23}}, Encap(3, {0x20, 0x03, 0xFF}),
       {{0, 31}, {3, 255}}, {5002, 5002}},
      {"four-gang scene switch end point 5", kFourGang, {{0, 28}, {5, 23}}, Encap(5, {0x20, 0x03, 0xFF}),
       {{0, 0}, {5, 0}}, {}},
      {"curtain controller", kCurtain, {{0, 26}}, {0x26, 0x03, 0x09}, {{0, 90}}, {5002}},
      {"door lock basic report", 0, {{0, 31}}, {0x20, 0x03, 0x00}, {{0, 0}}, {5002}},
      {"door sensor basic set", 0, {{0, 13}}, {0x20, 0x01, 0xFF}, {{0, 255}}, {4102}},
      {"door sensor basic set 0", 0, {{0, 13}}, {0x20, 0x01, 0x00}, {{0, 0}}, {4103}},
      {"motion basic set", 0, {{0, 14}}, {0x20, 0x01, 0x00}, {{0, 0}}, {4119}},
      {"binary sensor basic set", 0, {{0, 16}}, {0x20, 0x01, 0x01}, {{0, 1}}, {4109}},
      {"flood basic set", 0, {{0, 20}}, {0x20, 0x01, 0x01}, {{0, 1}}, {4107}},
      {"wall switch basic set", 0, {{0, 23}}, {0x20, 0x01, 0xFF}, {{0, 255}}, {5002}},
      {"basic set to a dimmer changes only the value", 0, {{0, 24}}, {0x20, 0x01, 0x20}, {{0, 0x20}}, {}},
      {"multilevel set from a controller", 0, {{0, 24}}, {0x26, 0x01, 0x40}, {{0, 0x40}}, {5002}},
      {"colour component 2", 0, {{0, 41}}, {0x33, 0x04, 0x02, 0x80}, {{0, 0}}, {5002}},
      {"colour component 7 is not stored", 0, {{0, 41}}, {0x33, 0x04, 0x07, 0x80}, {{0, 0}}, {5002}},
      {"scene button: scene 1, key held", 0x00008510, {{0, 28}}, {0x5B, 0x03, 0x01, 0x03, 0x01}, {{0, 13}},
       {5002}},
      {"keypad scene goes to channel 1", 0x01010A6F, {{0, 31}, {1, 28}}, {0x5B, 0x03, 0x01, 0x00, 0x02},
       {{0, 0}, {1, 20}}, {5002}},
  };
  for (const auto& r : rows) {
    SetUp();
    DevInfoPtr dev = Device(r.code, r.channels);
    Send(r.cmd);
    for (auto [chid, value] : r.values) EXPECT_EQ(Value(dev, chid), value) << r.name << " ch " << int(chid);
    std::vector<uint16_t> codes;
    for (const auto& e : TakeEvents()) codes.push_back(e.code);
    EXPECT_EQ(codes, r.events) << r.name;
    TearDown();
  }
}

TEST_F(Reports, ValuesBesidesTheBasicValue) {
  DevInfoPtr dev = Device(0, {{0, 28}});
  ChInfoPtr ch = GetBaseChannel(dev);
  Send({0x20, 0x03, 0x05});
  EXPECT_EQ(ch->sensorValue, 5);
  EXPECT_EQ(ch->dimOnValue, 5);
  Send({0x20, 0x03, 0x00});
  EXPECT_EQ(ch->dimOnValue, 5);  // the last non-zero value stays
  ch->functype = 31;
  Send({0x20, 0x03, 0x00});
  EXPECT_EQ(ch->sensorValue, 1);  // a lock's basic 0 is unlocked
  ch->functype = 24;
  Send({0x26, 0x03, 0x00});
  EXPECT_EQ(ch->sensorUnit, 3);
  ch->functype = 41;
  Send({0x33, 0x04, 0x02, 0x80});
  EXPECT_EQ(GetSwitchColorComponent(ch.get(), 2), 0x80);
  Send({0x27, 0x03, 0x02});
  EXPECT_EQ(ch->switchAllMode, 18);
  Send({0x27, 0x03, 0xFF});
  EXPECT_EQ(ch->switchAllMode, 255);
}

TEST_F(Reports, ResponseTimeIsMeasuredOncePerCommand) {
  DevInfoPtr dev = Device(0, {{0, 23}});
  ChInfoPtr ch = GetBaseChannel(dev);
  MarkDeviceExecuteStart(kGid);
  clock_.advance(std::chrono::milliseconds(1200));
  Send({0x25, 0x03, 0xFF});
  EXPECT_EQ(ch->responseTime, 1200);
  EXPECT_EQ(ctl().switches.exe_duration_flag[kGid], 0);
  clock_.advance(std::chrono::milliseconds(300));
  Send({0x25, 0x03, 0x00});
  EXPECT_EQ(ch->responseTime, 1200);
  MarkDeviceExecuteStart(kGid);
  clock_.advance(std::chrono::milliseconds(5000));  // too late to be this command's answer
  Send({0x25, 0x03, 0xFF});
  EXPECT_EQ(ch->responseTime, 1200);
}

TEST_F(Reports, TwoRelaySwitchReadsEndPointZeroAgainstTheLastJsonSwitch) {
  DevInfoPtr dev = Device(kTwoRelay, {{0, 28}, {1, 23}, {2, 26}, {3, 23}});
  const uint32_t now = static_cast<uint32_t>(WallSeconds());
  ctl().switches.nowtimeKVRT_251_252[kGid] = now - 3;
  Send({0x20, 0x03, 0x00});
  EXPECT_EQ(Value(dev, 0), 252);
  EXPECT_EQ(Value(dev, 1), 0);
  EXPECT_EQ(Value(dev, 3), 0);
  ctl().switches.nowtimeKVRT_251_252[kGid] = now - 10;
  ctl().switches.nowtimeKVRT_253_254[kGid] = now - 2;
  Send({0x20, 0x03, 99});
  EXPECT_EQ(Value(dev, 0), 253);
  EXPECT_EQ(Value(dev, 2), 100);
  ctl().switches.nowtimeKVRT_253_254[kGid] = now - 7;
  Send({0x20, 0x03, 99});
  EXPECT_EQ(Value(dev, 0), 99);
  EXPECT_EQ(ctl().switches.nowtimeKVRT_251_252[kGid], 0u);
  EXPECT_EQ(ctl().switches.nowtimeKVRT_253_254[kGid], 0u);
}

TEST_F(Reports, ButtonScenesMaskTheNextBasicSet) {
  DevInfoPtr wall = Device(0, {{0, 23}});
  DevInfoPtr button = Device(kButton, {{0, 28}}, 0x0106);
  Send({0x20, 0x01, 0xFF});
  EXPECT_EQ(Value(wall, 0), 255);  // the mask starts open
  Send({0x5B, 0x03, 0x01, 0x03, 0x01}, 0x0106);  // scene value 13
  Send({0x20, 0x01, 0xFF});
  EXPECT_EQ(Value(wall, 0), 0);
  Send({0x20, 0x01, 0xFF});
  EXPECT_EQ(Value(wall, 0), 255);  // one shot
  TakeEvents();
  Send({0x5B, 0x03, 0x01, 0x04, 0x01}, 0x0106);  // scene value 14
  EXPECT_EQ(Value(button, 0), 103);
  EXPECT_EQ(TakeEvents(), (std::vector<Event>{{5002, 0x0106, 0}}));
  Send({0x20, 0x01, 0xFF});
  EXPECT_EQ(Value(wall, 0), 103);
}

TEST_F(Reports, SmartSwitchRelayOneUpdatesTheSceneStatusDevice) {
  DevInfoPtr dev = Device(0x0101FE12, {{0, 28}, {1, 22}, {2, 22}});
  for (auto& relay : ctl().switches.KVRDJ1) relay = 0;
  Send(Encap(2, {0x25, 0x03, 0xFF}));  // only relay 1 counts
  EXPECT_EQ(Value(dev, 2), 0);
  Send(Encap(1, {0x25, 0x03, 0xFF}));
  EXPECT_EQ(Value(dev, 1), 255);
  EXPECT_EQ(Value(dev, 0), 11);
  EXPECT_EQ(ctl().switches.scene_number, 777);
  EXPECT_EQ(TakeEvents().back(), (Event{5002, 511, 0}));
  Send(Encap(1, {0x25, 0x03, 0x00}));
  EXPECT_EQ(Value(dev, 0), 10);
  EXPECT_EQ(ctl().switches.scene_number, 888);
  EXPECT_EQ(ctl().switches.getkvrdJ2_flag, 0);
}

TEST_F(Reports, ManufacturerVersionsAndConfiguration) {
  DevInfoPtr dev = Device(0, {{0, 0}});
  ChInfoPtr base = GetBaseChannel(dev);
  base->cmdClassList[0] = 0x25;
  base->cmdClassList[1] = 0x70;
  Send({0x72, 0x05, 0x01, 0x3C, 0x00, 0x05, 0x00, 0x51});
  EXPECT_EQ(dev->manufacturerId, 0x013C);
  EXPECT_EQ(dev->productType, 0x0005);
  EXPECT_EQ(dev->productId, 0x0051);
  EXPECT_EQ(dev->globalProductCode, 0x01010551u);
  Send({0x86, 0x12, 0x03, 0x04, 0x05, 0x01, 0x0E, 0x99});
  EXPECT_EQ(Bytes(dev->versionInfo, dev->versionInfo + 5), (Bytes{0x03, 0x04, 0x05, 0x01, 0x0E}));
  Send({0x86, 0x14, 0x70, 0x02});
  EXPECT_EQ(GetCCVersion(base.get(), 0x70), 2);

  struct Row {
    Bytes cmd;
    uint32_t parameter;
    int32_t value;  // -1: nothing stored
    uint32_t size;
  };
  const Row rows[] = {
      {{0x70, 0x06, 0x01, 0x01, 0xFB}, 1, -5, 1},                    // 1 byte, signed
      {{0x70, 0x06, 0x02, 0x02, 0x80, 0x00}, 2, -32768, 2},          // 2 bytes, signed
      {{0x70, 0x06, 0x03, 0x04, 0x00, 0x01, 0x00, 0x00}, 3, 65536, 4},
      {{0x70, 0x06, 0x04, 0x84, 0x00, 0x00, 0x00, 0x07}, 4, 7, 4},   // the default flag bit is not the size
      {{0x70, 0x06, 0x05, 0x04, 0x00, 0x01}, 5, -1, 0},              // claims 4 bytes, has 2
      {{0x70, 0x06, 0x06, 0x00, 0x00}, 6, -1, 0},                    // size 0
      {{0x70, 0x06, 0x07, 0x07, 1, 2, 3, 4, 5, 6, 7}, 7, -1, 0},     // size 7
  };
  for (const auto& r : rows) {
    Send(r.cmd);
    const auto info = GetConfigurationInfo(base.get(), r.parameter);
    if (r.value == -1) {
      EXPECT_FALSE(info.has_value()) << r.parameter;
      continue;
    }
    ASSERT_TRUE(info.has_value()) << r.parameter;
    EXPECT_EQ(info->value, r.value) << r.parameter;
    EXPECT_EQ(info->size, r.size) << r.parameter;
  }
  // A report from an end point goes to that end point's channel.
  ChInfoPtr ep1 = CreateChannelToDevice(dev.get(), 1);
  Send(Encap(1, {0x70, 0x06, 0x09, 0x01, 0x03}));
  EXPECT_EQ(GetConfigurationValue(ep1.get(), 9), 3);
  EXPECT_EQ(GetConfigurationValue(base.get(), 9), -1);
}

TEST_F(Reports, EndPointsAndTheirCapabilities) {
  struct Row {
    uint32_t code;
    size_t capabilityJobs;
  };
  for (const Row& r : {Row{0, 3}, Row{kTwoRelay, 0}, Row{0x01010112, 0}}) {
    SetUp();
    DevInfoPtr dev = Device(r.code, {{0, 0}});
    Send({0x60, 0x08, 0x00, 0x83});  // bit 7 is not part of the count
    EXPECT_EQ(GetChannelCount(dev), 4) << r.code;
    EXPECT_EQ(ctl().interview.KVRDcount, 3) << r.code;
    auto jobs = TakeJobs(false);
    ASSERT_EQ(jobs.size(), r.capabilityJobs) << r.code;
    for (size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(jobs[i]->typeAndFlags & 0xFF, JOB_ZWAVE_MULTICHANNEL_CAPABILITY);
      EXPECT_EQ(jobs[i]->channel, i + 1);
    }
    TearDown();
  }
  SetUp();
  DevInfoPtr dev = Device(0, {{0, 0}, {1, 0}, {2, 0}});
  Send({0x60, 0x0A, 0x01, 0x10, 0x01, 0x25, 0x32});  // binary switch with a meter
  ChInfoPtr ep1 = GetChannelFromDevice(dev, 1);
  EXPECT_EQ(ep1->functype, 22);
  EXPECT_EQ(ep1->controlType, 23);
  EXPECT_EQ(ep1->genericClass, 0x10);
  Bytes many = {0x60, 0x0A, 0x82, 0x11, 0x01};  // dynamic end point 2, a dimmer, 30 classes
  for (uint8_t cc = 1; cc <= 30; ++cc) many.push_back(cc == 30 ? 0x8E : cc);
  Send(many);
  ChInfoPtr ep2 = GetChannelFromDevice(dev, 2);
  EXPECT_EQ(ep2->cmdClassList[23], 24);
  EXPECT_EQ(ep2->multiChannelAssociation, 0);  // 0x8E was the 30th
  EXPECT_EQ(ep2->functype, 24);
  Send({0x60, 0x0A, 0x02, 0x10, 0x01, 0x60, 0x8E, 0x60});
  EXPECT_EQ(ep2->multiChannelAssociation, 1);
  EXPECT_EQ(ep2->cmdClassList[3], 4);  // entries behind the report's are left
  Send({0x60, 0x0A, 0x09, 0x10, 0x01, 0x25});  // an end point without channel
  EXPECT_EQ(GetChannelCount(dev), 3);
}

TEST_F(Reports, AssociationMembersAndTheGatewayJoining) {
  struct Row {
    const char* name;
    uint32_t code;
    uint8_t basicClass;
    uint8_t includeFlag;
    Bytes cmd;
    std::vector<uint16_t> members;
    int selfJobGroup;  // -1: none
  };
  const Row rows[] = {
      {"inclusion: group 1 gets the gateway", 0, 4, 1, {0x85, 0x03, 0x01, 0x05, 0x00, 0x02, 0x03}, {0x0102, 0x0103}, 1},
      {"outside an inclusion", 0, 4, 0, {0x85, 0x03, 0x01, 0x05, 0x00, 0x02}, {0x0102}, -1},
      {"gateway already a member", 0, 4, 1, {0x85, 0x03, 0x01, 0x05, 0x00, 0x01}, {0x0101}, -1},
      {"wall switch group 2", 0x01010101, 4, 1, {0x85, 0x03, 0x02, 0x05, 0x00, 0x02, 0x03}, {0x0102, 0x0103}, -1},
      {"static controller", 0, 2, 1, {0x85, 0x03, 0x01, 0x05, 0x00, 0x02}, {0x0102}, -1},
      {"capacity 0", 0, 4, 1, {0x85, 0x03, 0x01, 0x00, 0x00, 0x02}, {}, -1},
      {"more members than the capacity", 0, 4, 0, {0x85, 0x03, 0x01, 0x02, 0x00, 0x02, 0x03, 0x04}, {0x0102, 0x0103},
       -1},
      {"multi-channel: node 2 and end point 3 of node 4", 0, 4, 1,
       {0x8E, 0x03, 0x01, 0x05, 0x00, 0x02, 0x00, 0x04, 0x03}, {0x0102, 0x0104}, -1},
      {"multi-channel without end points", 0, 4, 1, {0x8E, 0x03, 0x01, 0x05, 0x00, 0x02}, {0x0102}, 1},
      {"multi-channel of the two-relay switch", kTwoRelay, 4, 1, {0x8E, 0x03, 0x01, 0x05, 0x00, 0x02}, {0x0102},
       -1},
  };
  for (const auto& r : rows) {
    SetUp();
    DevInfoPtr dev = Device(r.code, {{0, 0}});
    ChInfoPtr base = GetBaseChannel(dev);
    base->basicClass = r.basicClass;
    ctl().inclusion.includefalg2 = r.includeFlag;
    Send(r.cmd);
    std::vector<uint16_t> members;
    for (const auto& mbr : GetGroupNodes(GetZWaveGroupInfo(base.get(), r.cmd[2]).get())) members.push_back(mbr.gid);
    EXPECT_EQ(members, r.members) << r.name;
    auto jobs = TakeJobs(false);
    if (r.selfJobGroup < 0) {
      EXPECT_TRUE(jobs.empty()) << r.name;
    } else {
      ASSERT_EQ(jobs.size(), 1u) << r.name;
      EXPECT_EQ(jobs[0]->typeAndFlags & 0xFF, JOB_ZWAVE_GROUP_ADD_NODE) << r.name;
      EXPECT_EQ(jobs[0]->command, (Bytes{static_cast<uint8_t>(r.selfJobGroup), 1, 0, 0})) << r.name;
    }
    TearDown();
  }
  SetUp();
  // A lock (User Code) always gets the gateway into its groups; a second report replaces the members.
  DevInfoPtr lock = Device(0, {{0, 31}});
  ChInfoPtr base = GetBaseChannel(lock);
  base->cmdClassList[0] = 0x63;
  Send({0x85, 0x03, 0x01, 0x05, 0x00, 0x02, 0x03});
  Send({0x85, 0x03, 0x01, 0x05, 0x00, 0x04});
  EXPECT_EQ(GetGroupNodeCount(GetZWaveGroupInfo(base.get(), 1).get()), 1u);
  EXPECT_EQ(TakeJobs(false).size(), 2u);
  // Groupings: the group count, and a job that asks for each group.
  Send({0x85, 0x06, 0x04});
  EXPECT_EQ(base->maxGroups, 4);
  auto jobs = TakeJobs(true);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->typeAndFlags & 0xFF, JOB_ZWAVE_QUERY_GROUPS);
  // The first members of multi-channel groups, for the interview of two-relay switches.
  Send({0x8E, 0x03, 0x01, 0x05, 0x00, 0x02, 0x03});
  EXPECT_EQ(ctl().interview.Gdata[1], 2);
  Send({0x8E, 0x03, 0x03, 0x05, 0x00, 0x00, 0x01, 0x01});
  EXPECT_EQ(ctl().interview.Gdata[3], 1);
}
