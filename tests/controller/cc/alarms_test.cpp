// Notification (alarm) reports, door locks, keypads, user codes and the Simple AV keys of the
// gateway's remotes, through the dispatch: channel values, the last user code, the events raised
// with their data, and the jobs queued for the user-code read-out and the alarm's D-Bus calls.
#include <cstring>
#include <mutex>

#include "cc/cc_fixture.h"
#include "cc/simple_av_control.h"
#include "controller.h"
#include "hooks.h"
#include "link/frame.h"
#include "log_capture.h"

using namespace sdktest;

namespace {

// Records the alarm's calls and answers the user-code text with what the handlers left.
class RecordingHooks final : public ControllerHooks {
 public:
  int dravon_dbus_init() override { return -1; }
  std::string dravon_dbus_get_nvram(const char*) override { return ""; }
  void dravon_dbus_broadcast_app_event(uint16_t, uint16_t, uint8_t, uint8_t, const uint8_t*) override {}
  void dravon_dbus_signal_fw_version() override {}
  void dravon_dbus_signal_buttom_status_change(int, int, int) override {}
  void initMemDbgMutex() override {}
  void listAllocated() override {}
  void ResetServiceState() override {}
  int dravon_dbus_switch_app(const char* member, int32_t value) override {
    calls.push_back(std::string(member) + "=" + std::to_string(value));
    return 0;
  }
  void dravon_dbus_set_nvram(const char* key, const char* value) override {
    calls.push_back(std::string(key) + "=" + value);
  }
  std::string UsercodereportToJsonstr() override {
    auto& u = ctl().usercode;
    std::lock_guard<std::mutex> g(u.usercodeReadLock);
    return std::to_string(u.userID) + "/" + std::to_string(u.userIDstatus) + "/" +
           std::string(reinterpret_cast<const char*>(u.usercode_read), u.usercodesize);
  }
  std::vector<std::string> calls;
};

class Alarms : public CcTest {
 protected:
  void SetUp() override {
    CcTest::SetUp();
    hooks_.calls.clear();
    installControllerHooks(&hooks_);
  }
  void TearDown() override {
    installControllerHooks(nullptr);
    CcTest::TearDown();
  }
  // A notification report of that type and event, status byte and parameters.
  static Bytes Notification(uint8_t type, uint8_t event, Bytes params = {}, uint8_t status = 0xFF) {
    Bytes b = {0x71, 0x05, 0x00, 0x00, 0x00, status, type, event, static_cast<uint8_t>(params.size())};
    b.insert(b.end(), params.begin(), params.end());
    return b;
  }
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> QuickJobs() {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    for (const auto& j : TakeJobs(false)) out.push_back({static_cast<uint8_t>(j->typeAndFlags & 0xFF), j->command});
    return out;
  }
  RecordingHooks hooks_;
};

constexpr uint32_t kDoorLockSensor = 0x0101026A, kPanicButton = 0x00680001, kSmartSwitch = 0x0101014D;

}  // namespace

TEST_F(Alarms, NotificationReports) {
  struct Row {
    const char* name;
    uint32_t code;
    std::vector<std::pair<uint8_t, uint8_t>> channels;
    Bytes cmd;
    uint8_t chid;  // the channel whose values are checked
    int basic, sensor;
    std::vector<std::pair<uint16_t, uint8_t>> events;  // (code, channel)
  };
  const Row rows[] = {
      {"motion", 0, {{0, 14}}, Notification(7, 7), 0, 255, 0, {{4101, 0}}},
      {"type 18 on", 0, {{0, 16}}, Notification(18, 1), 0, 255, 255, {{4127, 0}}},
      {"type 18 off", 0, {{0, 16}}, Notification(18, 0), 0, 0, 0, {{4119, 0}}},
      {"emergency cleared", 0, {{0, 27}}, Notification(10, 3), 0, 0, 0, {{4122, 0}}},
      {"emergency panic", 0, {{0, 27}}, Notification(10, 8), 0, 255, 255, {{4122, 0}}},
      {"smoke detected on its channel", 0, {{0, 16}, {17, 17}}, Notification(1, 2), 17, 255, 0, {{4104, 17}}},
      {"smoke idle", 0, {{0, 16}, {17, 17}}, Notification(1, 0), 17, 0, 0, {{4119, 17}}},
      {"smoke without a smoke channel", 0, {{0, 16}}, Notification(1, 2), 0, 0, 0, {}},
      {"home security unknown event is idle", 0, {{0, 16}, {16, 16}}, Notification(7, 254), 0, 0, 0, {}},
      {"intrusion (binary) goes to the base channel", 0, {{0, 16}}, Notification(7, 2), 0, 255, 0, {{4109, 0}}},
      {"flood", 0, {{0, 0}, {20, 20}}, Notification(5, 2), 20, 255, 0, {{4107, 20}}},
      {"panic button", kPanicButton, {{0, 27}, {27, 27}}, Notification(7, 2), 27, 255, 0, {{4122, 27}}},
      {"door open", 0, {{0, 0}, {13, 13}}, Notification(6, 22), 13, 255, 0, {{4102, 13}}},
      {"door closed", 0, {{0, 0}, {13, 13}}, Notification(6, 23), 13, 0, 0, {{4103, 13}}},
      {"door/lock sensor open keeps the lock bit", kDoorLockSensor, {{0, 13}}, Notification(6, 22), 0, 1, 0,
       {{4102, 0}}},
      {"door/lock sensor closed", kDoorLockSensor, {{0, 13}}, Notification(6, 23), 0, 3, 0, {{4103, 0}}},
      {"manual lock", 0, {{0, 31}}, Notification(6, 1), 0, 3, 0, {{5002, 0}}},
      {"manual unlock", 0, {{0, 31}}, Notification(6, 2), 0, 2, 0, {{5002, 0}}},
      {"unsupported access event", 0, {{0, 31}}, Notification(6, 9), 0, 3, 0, {}},
      {"keypad event too short", 0, {{0, 31}}, Notification(6, 6, {0x63, 0x03, 0x03}), 0, 3, 0, {}},
  };
  for (const auto& r : rows) {
    SetUp();
    DevInfoPtr dev = Device(r.code, r.channels);
    ChInfoPtr ch = GetChannelFromDevice(dev, r.chid);
    ch->basicValue = 3;  // the lock and door bits of the door/lock sensor
    if (r.channels[0].second != 31 && r.code != kDoorLockSensor) ch->basicValue = 0;
    Send(r.cmd);
    EXPECT_EQ(ch->basicValue, r.basic) << r.name;
    EXPECT_EQ(ch->sensorValue, r.sensor) << r.name;
    std::vector<RaisedEvent> want;
    for (auto [code, chid] : r.events) want.push_back({code, kGid, chid, ""});
    EXPECT_EQ(TakeEvents(), want) << r.name;
    TearDown();
  }
}

TEST_F(Alarms, TamperingMarksTheDevice) {
  DevInfoPtr dev = Device(0, {{0, 14}});
  Send(Notification(7, 3));
  EXPECT_EQ(dev->tamper, 0xFF);
  EXPECT_EQ(dev->lastTamperTime, 1700000000u);
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4001, kGid, 0, ""}}));
}

TEST_F(Alarms, KeypadUserEventsCarryTheUserCode) {
  DevInfoPtr dev = Device(0, {{0, 31}});
  ChInfoPtr lock = GetBaseChannel(dev);
  Send(Notification(6, 6, {0x63, 0x03, 0x03, 0x01, '1', '2', '3', '4'}, 0x01));
  EXPECT_EQ(lock->sensorValue, 31);
  Send(Notification(6, 5, {0x63, 0x03, 0x04, 0x01, '9', '8', '7', '6', '5'}, 0x00));
  EXPECT_EQ(lock->sensorValue, 40);
  // 12 digits: the first 10 are kept.
  Send(Notification(6, 6, {0x63, 0x03, 0x05, 0x01, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2'}));
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4702, kGid, 0, "3/1/1234"},
                                                    {4703, kGid, 0, "4/1/98765"},
                                                    {4702, kGid, 0, "5/1/1234567890"}}));
  EXPECT_EQ(ctl().usercode.usercodesize, 10);
  EXPECT_TRUE(QuickJobs().empty());
}

TEST_F(Alarms, CodeChangesQueueOneReadOut) {
  Device(0, {{0, 31}});
  for (uint8_t event : {12, 13, 14}) {
    Send(Notification(6, event));
    const auto jobs = QuickJobs();
    ASSERT_EQ(jobs.size(), 1u) << int(event);
    EXPECT_EQ(jobs[0].first, 25) << int(event);
  }
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(Alarms, VersionOneAlarmReports) {
  struct Row {
    const char* name;
    uint32_t code;
    Bytes cmd;
    int basic, sensor, dimOn, state;
    uint16_t event;
  };
  // Before each: basic 7, sensorValue 0x35, dimOn 0, sensorState 0.
  const Row rows[] = {
      {"trigger off", 0, {0x71, 0x05, 12, 0}, 0, 0x35, 0, 0, 4119},
      {"type 12 with a level is smoke", 0, {0x71, 0x05, 12, 1}, 255, 0x35, 0, 0, 4104},
      {"smart switch low nibble", kSmartSwitch, {0x71, 0x05, 1, 0x09}, 7, 0x39, 0, 0x39, 5008},
      {"smart switch high nibble", kSmartSwitch, {0x71, 0x05, 2, 0x04}, 7, 0x45, 0, 0x45, 5009},
      {"type 1 of another device is smoke", 0, {0x71, 0x05, 1, 0x09}, 255, 0x35, 0, 0, 4104},
      {"lock by user 3", 0, {0x71, 0x05, 19, 3}, 0, 31, 0, 0, 4700},
      {"locked", 0, {0x71, 0x05, 21, 1}, 255, 0, 255, 0, 4700},
      {"locked automatically", 0, {0x71, 0x05, 24, 1}, 255, 0, 255, 0, 4700},
      {"unlocked", 0, {0x71, 0x05, 22, 1}, 0, 1, 0, 0, 4700},
      {"unlocked by keypad", 0, {0x71, 0x05, 25, 1}, 0, 1, 0, 0, 4700},
  };
  for (const auto& r : rows) {
    SetUp();
    DevInfoPtr dev = Device(r.code, {{0, 31}});
    ChInfoPtr base = GetBaseChannel(dev);
    base->basicValue = 7;
    base->sensorValue = 0x35;
    Send(r.cmd);
    EXPECT_EQ(base->basicValue, r.basic) << r.name;
    EXPECT_EQ(base->sensorValue, r.sensor) << r.name;
    EXPECT_EQ(base->dimOnValue, r.dimOn) << r.name;
    EXPECT_EQ(base->sensorState, r.state) << r.name;
    EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{r.event, kGid, 0, ""}})) << r.name;
    TearDown();
  }
}

TEST_F(Alarms, DoorLockSequences) {
  DevInfoPtr dev = Device(0, {{0, 31}, {1, 31}});
  ChInfoPtr lock = GetBaseChannel(dev);
  Send({0x62, 0x03, 0xFF});
  EXPECT_EQ(lock->sensorValue, 0);
  EXPECT_EQ(lock->basicValue, 0xFF);
  Send({0x62, 0x03, 0x00});
  EXPECT_EQ(lock->sensorValue, 1);
  EXPECT_EQ(lock->basicValue, 0x00);
  Send({0x62, 0x03, 0x00});
  EXPECT_EQ(lock->sensorValue, 1);
  Send(Encap(1, {0x62, 0x03, 0x10}));  // another mode leaves the end point's value
  EXPECT_EQ(GetChannelFromDevice(dev, 1)->basicValue, 0x10);
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{
                              {4700, kGid, 0, ""}, {4700, kGid, 0, ""}, {4700, kGid, 0, ""}, {4700, kGid, 1, ""}}));

  // A keypad's Operation Set to the gateway.
  Send({0x62, 0x01, 0x00});
  EXPECT_EQ(lock->sensorValue, 1);
  Send({0x62, 0x01, 0x64});
  EXPECT_EQ(lock->sensorValue, 0);
  Send({0x62, 0x01, 0x00});
  EXPECT_EQ(lock->sensorValue, 1);
  EXPECT_EQ(lock->basicValue, 0x00);
  EXPECT_EQ(TakeCodes(), (std::vector<uint16_t>{5002, 5002, 5002}));

  // Entry Control: arm all, disarm all, anything else.
  Send({0x6F, 0x01, 0x01, 0x02, 0x04});
  EXPECT_EQ(lock->basicValue, 255);
  EXPECT_EQ(lock->sensorValue, 0);
  Send({0x6F, 0x01, 0x02, 0x02, 0x03});
  EXPECT_EQ(lock->basicValue, 0);
  EXPECT_EQ(lock->sensorValue, 1);
  Send({0x6F, 0x01, 0x03, 0x02, 0x02});
  Send({0x6F, 0x01, 0x03});
  EXPECT_EQ(TakeCodes(), (std::vector<uint16_t>{4005, 4006}));

  TearDown();
  SetUp();
  DevInfoPtr yale = Device(0x02120001, {{0, 31}});
  ChInfoPtr y = GetBaseChannel(yale);
  y->basicValue = 9;
  Send({0x62, 0x03, 0xFF});
  Send({0x62, 0x03, 0x00});
  EXPECT_EQ(y->sensorValue, 1);
  EXPECT_EQ(y->basicValue, 9);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(Alarms, UserCodeReports) {
  DevInfoPtr dev = Device(0, {{0, 31}});
  ChInfoPtr lock = GetBaseChannel(dev);
  Send({0x63, 0x05, 20});
  EXPECT_EQ(lock->sensorType, 4);
  EXPECT_EQ(lock->valueFuncType, 31);
  EXPECT_EQ(lock->valueArea[0], 20);
  EXPECT_EQ(ctl().usercode.userIDnum, 20);

  Send({0x63, 0x03, 0x02, 0x01, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2'});
  uint8_t code[10];
  uint8_t status = 0;
  ASSERT_EQ(GetUsercodeValue(lock.get(), 2, code, &status), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(code), 10), "1234567890");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4701, kGid, 0, "2/1/1234567890"}}));

  // During the read-out an unchanged code raises nothing; a changed status does.
  ctl().usercode.gUserCodeReadOut = 1;
  Send({0x63, 0x03, 0x02, 0x01, '5', '5', '5', '5'});
  EXPECT_TRUE(TakeEvents().empty());
  Send({0x63, 0x03, 0x02, 0x00});
  EXPECT_EQ(TakeEvents(), (std::vector<RaisedEvent>{{4701, kGid, 0, "2/0/"}}));
  ctl().usercode.gUserCodeReadOut = 0;
  Send({0x63, 0x03, 0x02, 0x00});
  EXPECT_EQ(TakeCodes(), std::vector<uint16_t>{4701});

  Send(Encap(3, {0x63, 0x05, 9}));  // an end point the device does not have: nothing
  EXPECT_EQ(lock->valueArea[0], 20);
}

TEST_F(Alarms, SimpleAvKeys) {
  struct Row {
    const char* name;
    uint32_t code;
    uint8_t mainScene, keyAttributes;
    uint16_t command;
    int sensor;
    std::vector<uint16_t> events;
    std::vector<uint8_t> jobs;  // the alarm job's actions
  };
  const Row rows[] = {
      {"arm from remote B", 0x0101081D, 0, 0, 0x0003, 1, {1010, 4401}, {0x02}},
      {"arm from remote A", 0x01010826, 0, 0, 0x0003, 1, {1010, 4401}, {0x02}},
      {"key released does nothing", 0x0101081D, 0, 1, 0x0003, -1, {}, {}},
      {"arm key of a remote kept from the alarm", 0x0101081D, 1, 0, 0x0003, 1, {4401}, {}},
      {"arm key of another device", 0, 0, 0, 0x0003, 1, {4401}, {}},
      {"disarm from remote B", 0x0101081D, 0, 0, 0x0004, 2, {1009, 4402}, {0x0D}},
      {"remote B kept from the alarm: all-off only", 0x0101081D, 1, 0, 0x0004, 2, {4402}, {0x09}},
      {"key 2 of another device", 0, 0, 0, 0x0004, 2, {4402}, {}},
      {"key 3 of remote A disarms", 0x01010826, 0, 0, 0x0002, 2, {1009, 4402}, {0x05}},
      {"key 3 of another device", 0, 0, 0, 0x0002, 3, {4403}, {}},
      {"key 0x16", 0, 0, 0, 0x0016, 6, {4406}, {}},
      {"key 0x17", 0, 0, 0, 0x0017, 8, {4408}, {}},
      {"unknown key", 0, 0, 0, 0x0042, -1, {}, {}},
  };
  for (const auto& r : rows) {
    SetUp();
    DevInfoPtr dev = Device(r.code, {{0, 35}});
    ChInfoPtr base = GetBaseChannel(dev);
    base->mainScene = r.mainScene;
    base->sensorValue = -1;
    Send({0x94, 0x01, 0x07, r.keyAttributes, 0x00, 0x00, static_cast<uint8_t>(r.command >> 8),
          static_cast<uint8_t>(r.command)});
    EXPECT_EQ(base->sensorValue, r.sensor) << r.name;
    std::vector<RaisedEvent> want;
    for (uint16_t c : r.events) want.push_back({c, kGid, 0, ""});
    EXPECT_EQ(TakeEvents(), want) << r.name;
    std::vector<uint8_t> actions;
    for (const auto& [type, data] : QuickJobs()) {
      EXPECT_EQ(type, JOB_ZWAVE_SIMPLE_AV_ALARM) << r.name;
      actions.insert(actions.end(), data.begin(), data.end());
    }
    EXPECT_EQ(actions, r.jobs) << r.name;
    EXPECT_TRUE(hooks_.calls.empty()) << r.name;  // nothing blocks the serial thread
    TearDown();
  }
  SetUp();
  Device(0x0101081D, {{0, 35}});
  Send({0x94, 0x01, 0x07, 0x00, 0x00});  // too short
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(Alarms, AlarmJobSilencesSirensThenSwitchesTheHomeScene) {
  Device(0x0101081D, {{0, 35}});
  DevInfoPtr siren = Device(0, {{0, 25}}, {}, 0x0107);
  GetBaseChannel(siren)->capability = 0;  // sleeping: the Basic Set is parked
  Device(0, {{0, 23}}, {}, 0x0108);
  RunSimpleAvAlarmJob(m_, 0x01 | 0x04);
  std::vector<std::vector<uint8_t>> parked;
  {
    std::lock_guard<std::mutex> g(m_->parkedLock);
    for (const auto& p : m_->parkedList) parked.push_back(p->frame);
  }
  ASSERT_EQ(parked.size(), 1u);
  const Bytes basicSet0 = {0x20, 0x01, 0x00};
  EXPECT_NE(std::search(parked[0].begin(), parked[0].end(), basicSet0.begin(), basicSet0.end()), parked[0].end());
  EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"setHomeScene=0", "jsonsetall_number=1700000000"}));

  hooks_.calls.clear();
  RunSimpleAvAlarmJob(m_, 0x02);
  EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"setHomeScene=1", "jsonsetall_number=1700000000"}));
}

TEST_F(Alarms, CodesNeverReachTheLog) {
  DevInfoPtr dev = Device(0, {{0, 31}, {1, 31}});
  // Codes of digits 7 and 3 only: the hex dump of a frame would show "37 33".
  const Bytes frames[] = {
      AppCmd(5, {0x63, 0x03, 0x01, 0x01, '7', '3', '7', '3'}),
      AppCmd(5, Encap(1, {0x63, 0x03, 0x02, 0x01, '7', '3', '7', '3'})),
      AppCmd(5, Notification(6, 6, {0x63, 0x03, 0x03, 0x01, '7', '3', '7', '3'})),
      AppCmd(5, {0x6F, 0x01, 0x01, 0x02, 0x04, 0x04, '7', '3', '7', '3'}),
  };
  dravon::test::LogCapture log;
  for (const auto& f : frames) EXPECT_EQ(PacketParserZwave(f.data(), f.size(), m_), f.size());
  EXPECT_EQ(TakeCodes(), (std::vector<uint16_t>{4701, 4701, 4702, 4005}));  // the frames were handled
  size_t headers = 0;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.msg.find("37 33"), std::string::npos) << line.msg;
    EXPECT_EQ(line.msg.find("7373"), std::string::npos) << line.msg;
    headers += line.msg.find("HexDump: 01") != std::string::npos;
  }
  EXPECT_EQ(headers, std::size(frames));
  // Other reports are still dumped whole.
  dravon::test::LogCapture other;
  const Bytes battery = AppCmd(5, {0x80, 0x03, 0x37});
  PacketParserZwave(battery.data(), battery.size(), m_);
  bool dumped = false;
  for (const auto& line : other.lines()) dumped |= line.msg.find("05 03 80 03 37") != std::string::npos;
  EXPECT_TRUE(dumped);
}
