// Report, refresh, record-setting and housekeeping keywords: the views they fill, the record
// fields they store, the events they queue, and the board actions they record.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "board.h"
#include "processes.h"
#include "controller.h"
#include "json_views.h"
#include "model_fixture.h"
#include "network_control.h"
#include "service_fixture.h"
#include "service_state.h"

namespace sdktest {
namespace {

class RecordCommands : public ModelTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    ModelTest::SetUp();
  }
  static json_int_t Code(const JsonPtr& r) { return Int(json_object_get(r.get(), "control"), "respcode"); }
  std::vector<ResponseEvent> TakeEvents(RFDongle* m = nullptr) {
    if (!m) m = m_;
    std::lock_guard<std::mutex> g(m->eventLock);
    std::vector<ResponseEvent> out;
    for (const auto& e : m->events) out.push_back(*e);
    m->events.clear();
    return out;
  }
  static std::string BoardLog() {
    std::ifstream in(dravon::board::record_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(RecordCommands, SettersStoreTheirFieldAndAnnounce) {
  DevInfoPtr d = AddDevice(kGid, true);
  ChInfoPtr ep = CreateChannelToDevice(d.get(), 2);
  const struct {
    const char* request;  // members after "uid":261
    int code;
    std::function<int64_t()> field;  // the field read back
    int64_t value;
    bool event1040;
  } rows[] = {
      {R"("cmd":"setmainscene","chid":2,"val":258)", 100, [&] { return ep->mainScene; }, 2, false},
      {R"("cmd":"setstatusflag","chid":2,"val":-1)", 100, [&] { return ep->statusFlag; }, int64_t{0xFFFFFFFF}, false},
      {R"("cmd":"settampernotify","val":1)", 100, [&] { return GetBaseChannel(d)->tamperNotify; }, 1, false},
      {R"("cmd":"setlowbattnotify","chid":2,"val":7)", 100, [&] { return ep->lowBattNotify; }, 7, false},
      {R"("cmd":"setcurtain_logic","chid":2,"val":1)", 100, [&] { return ep->curtainLogic; }, 1, false},
      {R"("cmd":"Setfunctiontype","chid":2,"val":300)", 100, [&] { return ep->functype; }, 44, true},
      {R"("cmd":"Setcontroltype","chid":2,"val":23)", 100, [&] { return ep->controlType; }, 23, true},
      {R"("cmd":"Setlastbeattime_utc","chid":2,"val":1700000123)", 100, [&] { return ep->lastBeatTime.load(); },
       1700000123, true},
      {R"("cmd":"Setsubversion","chid":0,"val":267)", 100, [&] { return d->versionInfo[4]; }, 11, true},
      {R"("cmd":"Setfunctiontype")", 100, [&] { return GetBaseChannel(d)->functype; }, 255, true},
      // No such channel: nothing stored, nothing announced.
      {R"("cmd":"Setfunctiontype","chid":3,"val":5)", 102, [&] { return GetBaseChannel(d)->functype; }, 255, false},
      {R"("cmd":"setmainscene","chid":300,"val":5)", 102, [&] { return GetBaseChannel(d)->mainScene; }, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    TakeEvents();
    EXPECT_EQ(Code(Ask(R"({"control":{"uid":261,)" + std::string(row.request) + "}}")), row.code);
    EXPECT_EQ(row.field(), row.value);
    auto events = TakeEvents();
    if (row.event1040) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].eventCode, 1040);
      EXPECT_EQ(events[0].gid, kGid);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
  // A node without a device record, and a module that is not open.
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"Setcontroltype","uid":262,"val":1}})")), 102);
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"setmainscene","uid":517,"val":1}})")), 102);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(RecordCommands, MapText) {
  AddDevice(kGid, true);
  const std::string longText(80, 'x');
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"setmap","uid":261}})")), 101);
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"setmap","uid":261,"map":5}})")), 101);
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"setmap","uid":262,"map":"hall"}})")), 102);
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"setmap","uid":517,"map":"hall"}})")), 100);  // no module

  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"setmap","uid":261,"map":"kitchen"}})")), 100);
  EXPECT_STREQ(GetDeviceFromDongle(m_, kGid)->map, "kitchen");
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"setmap","uid":257,"map":")" + longText + R"("}})")), 100);
  EXPECT_EQ(std::string(m_->map), longText.substr(0, 63));
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventCode, 5031);
  EXPECT_EQ(events[0].gid, kGid);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(events[0].data), events[0].dataLength), "kitchen");
  EXPECT_EQ(events[1].gid, 257);
  EXPECT_EQ(events[1].dataLength, 63);
}

TEST_F(RecordCommands, Reports) {
  RFDongle* second = GetDongleByIDX(1);
  OpenPort(second);
  for (uint16_t code : {4001, 4002, 4003}) DongleAddResponseMsg(m_, code, kGid, 0, 0, nullptr);
  DongleAddResponseMsg(second, 4101, 0x0203, 0, 0, nullptr);
  auto codes = [](const JsonPtr& r) {
    std::vector<json_int_t> out;
    const json_t* a = json_object_get(r.get(), "event");
    for (size_t i = 0; i < json_array_size(a); ++i) out.push_back(Int(json_array_get(a, i), "code"));
    return out;
  };
  const uint32_t newest = m_->lastEventSeq;
  EXPECT_EQ(codes(Ask(R"({"control":{"cmd":"getevent","uid":0}})")), (std::vector<json_int_t>{4003, 4002, 4001, 4101}));
  EXPECT_EQ(codes(Ask(R"({"control":{"cmd":"getevent","uid":256,"val":)" + std::to_string(newest - 1) + "}}")),
            std::vector<json_int_t>{4003});
  EXPECT_EQ(codes(Ask(R"({"control":{"cmd":"getevent","uid":256,"val":)" + std::to_string(newest) + "}}")),
            std::vector<json_int_t>{});
  EXPECT_EQ(codes(Ask(R"({"control":{"cmd":"getevent","uid":1792}})")), std::vector<json_int_t>{});

  auto ids = [](const JsonPtr& r) { return json_dumps(json_object_get(r.get(), "iface"), JSON_COMPACT); };
  char* all = ids(Ask(R"({"control":{"cmd":"getZWID","uid":0}})"));
  char* one = ids(Ask(R"({"control":{"cmd":"getZWID","uid":517}})"));
  EXPECT_STREQ(all, "[1,2]");
  EXPECT_STREQ(one, "[2]");
  free(all);
  free(one);

  // Parked frames: all of the module for node 0, those of the gid otherwise.
  for (uint16_t gid : {kGid, kGid, uint16_t{0x0106}}) {
    auto p = std::make_unique<UartPacket>();
    p->gid = gid;
    std::lock_guard<std::mutex> g(m_->parkedLock);
    m_->parkedList.push_back(std::move(p));
  }
  auto val = [](const JsonPtr& r) { return Int(json_object_get(r.get(), "control"), "val"); };
  EXPECT_EQ(val(Ask(R"({"control":{"cmd":"packetwait","uid":256}})")), 3);
  EXPECT_EQ(val(Ask(R"({"control":{"cmd":"packetwait","uid":261}})")), 2);
  EXPECT_EQ(val(Ask(R"({"control":{"cmd":"packetwait","uid":1792}})")), 0);

  const JsonPtr fw = Ask(R"({"control":{"cmd":"getfw","uid":0}})");
  EXPECT_FALSE(Text(json_object_get(fw.get(), "firmware"), "version").empty());
}

TEST_F(RecordCommands, RefreshesAndHousekeeping) {
  AddDevice(kGid, false, {0x20})->battery = 255;
  AddDevice(0x0106, false, {0x20})->battery = 80;
  TakeParked();
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"getswitch","uid":256}})")), 100);
  EXPECT_EQ(ctl().polling.getswitch_flag, GetDeviceList(m_).size());
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"getzwversion","uid":256}})")), 100);
  auto parked = TakeParked();
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0]->gid, kGid);
  EXPECT_EQ(CommandBytes(*parked[0]), (Bytes{0x86, 0x11}));
  // One device is queried at once; its answer never comes, so the wait runs out.
  RunAdvancing([] { return Ask(R"({"control":{"cmd":"getswitch","uid":262}})"); });
  auto sent = TakeQueued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(CommandBytes(*sent[0]), (Bytes{0x20, 0x02}));

  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"userdatachange","uid":256}})")), 100);
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"userdatachange","uid":1792}})")), 100);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventCode, 5004);
  EXPECT_EQ(events[0].gid, 0);

  Ask(R"({"control":{"cmd":"debug","uid":0,"val":4}})");
  EXPECT_EQ(svc().traceLevel, 4);
  Ask(R"({"control":{"cmd":"debug","uid":0}})");
  EXPECT_EQ(svc().traceLevel, 0);
}

TEST_F(RecordCommands, ClockAndPlatformGoThroughTheBoardSeam) {
  struct tm leap {};
  leap.tm_year = 124;
  leap.tm_mon = 1;
  leap.tm_mday = 29;
  leap.tm_hour = 12;
  leap.tm_min = 30;
  leap.tm_isdst = -1;
  const time_t expected = mktime(&leap);
  for (const char* val : {"20230229123000", "20240431000000", "20240229250000", "2024022912300", "2024022912300x",
                          "+2024022912300"}) {
    SCOPED_TRACE(val);
    EXPECT_EQ(Code(Ask(std::string(R"({"control":{"cmd":"sysdatetime","uid":0,"val":")") + val + "\"}}")), 100);
  }
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"sysdatetime","uid":0}})")), 100);
  EXPECT_EQ(BoardLog(), "");
  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"sysdatetime","uid":0,"val":"20240229123000"}})")), 100);
  EXPECT_EQ(BoardLog(), "settime " + std::to_string(expected) + "\n");

  EXPECT_EQ(Code(Ask(R"({"control":{"cmd":"rebootplatform","uid":256}})")), 100);
  EXPECT_EQ(BoardLog(), "settime " + std::to_string(expected) + "\nkillall platform\n");
}

// On the board (no root prefix) the killall behind "rebootplatform" is run with its words as its
// arguments: a name with blanks and shell syntax reaches it as one argument and runs nothing. The
// only killall on PATH is a stand-in that writes down its arguments.
TEST(BoardKillall, OnTheBoardRunsTheProgramWithItsWords) {
  dravon::test::TempDir dir("killall");
  const std::string args = dir / "args", owned = dir / "owned";
  {
    std::filesystem::create_directories(dir / "bin");
    std::ofstream script(dir / "bin/killall");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << args << "'\n";
  }
  ASSERT_EQ(::chmod((dir / "bin/killall").c_str(), 0755), 0);
  const char* root = getenv("DRAVON_ROOT");
  const std::string savedRoot = root ? root : "", savedPath = getenv("PATH") ? getenv("PATH") : "";
  unsetenv("DRAVON_ROOT");
  setenv("PATH", (dir / "bin").c_str(), 1);
  dravon::board::killall("platform");
  dravon::board::killall("plat form; touch " + owned, SIGUSR1);
  setenv("PATH", savedPath.c_str(), 1);
  if (root) setenv("DRAVON_ROOT", savedRoot.c_str(), 1);
  std::ifstream in(args);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "platform\n-SIGUSR1\nplat form; touch " + owned + "\n");
  EXPECT_FALSE(std::filesystem::exists(owned));
}

TEST_F(RecordCommands, ConfigurationListsSkipBadKeys) {
  AddDevice(kGid, false, {0x70});
  TakeParked();
  JsonPtr list(json_loads(R"([{"key":"x","val":"1"},{"key":"3"},{"key":"3","val":"7","size":"1"}])", 0, nullptr));
  SetConfigs(m_, kGid, list.get(), 0);
  std::vector<Bytes> sent;
  for (const auto& p : TakeParked()) sent.push_back(CommandBytes(*p));
  EXPECT_EQ(sent, (std::vector<Bytes>{{0x70, 0x04, 3, 1, 7}, {0x70, 0x05, 3}}));
  GetConfigs(m_, kGid, list.get(), 0);
  sent.clear();
  for (const auto& p : TakeParked()) sent.push_back(CommandBytes(*p));
  EXPECT_EQ(sent, (std::vector<Bytes>{{0x70, 0x05, 3}, {0x70, 0x05, 3}}));
  SetConfigs(m_, kGid, list.get(), 4);  // no such end point
  EXPECT_TRUE(TakeParked().empty());
}

}  // namespace
}  // namespace sdktest
