// The controller core and daemon against the independent Z-Wave peer (a controller and node emulator
// served on 127.0.0.1 and bridged to a pseudo-terminal by socat): the probe on open, a Basic Set to
// node 2 answered by its transmit callback, a Get answered by the node's report, the bring-up job's
// module queries with the records they leave, the interview of the peer's nodes with the reports
// that follow, the report families and the gateway's own command classes through the daemon, and
// SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "cc/basic.h"
#include "cc/switch_binary.h"
#include "cc/switch_multilevel.h"
#include "controller.h"
#include "dravonlog.h"
#include "gateway_env.h"
#include "jobs/jobs.h"
#include "lifecycle.h"
#include "link/receive_dispatch.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "link/serial_link.h"
#include "model/device_model.h"
#include "model/events.h"
#include "model/records.h"
#include "peer/peer_helpers.h"
#include "process.h"
#include "temp_dir.h"
#include "zwave_peer.h"

using dravon::test::eventually;
using dravon::test::AskSdk;
using dravon::test::Process;
using dravon::test::Slurp;

namespace {

// Each test writes this line first: the process keeps one log device for all its tests, so what
// an earlier test logged is skipped by starting after the last mark.
constexpr char kTestMark[] = "zwave peer test starts";

bool IsTestMark(const DravonLog* rec) { return rec->msg && std::string(rec->msg).find(kTestMark) == 0; }

// True when one of the last log records of this test holds `text`.
bool Logged(const std::string& text) {
  const int n = setLastLogNum(400);
  bool found = false;
  for (int i = 0; i < n; ++i) {
    DravonLog* rec = dravon_log_driver_read();
    if (!rec) break;
    if (IsTestMark(rec)) found = false;
    else if (rec->msg && std::string(rec->msg).find(text) != std::string::npos) found = true;
    freeDravonLog(rec);
  }
  return found;
}

// Function ids of the raw requests sent through the send engine, in the order logged.
std::vector<int> RawRequestsLogged() {
  std::vector<int> out;
  const int n = setLastLogNum(2000);
  for (int i = 0; i < n; ++i) {
    DravonLog* rec = dravon_log_driver_read();
    if (!rec) break;
    unsigned func = 0;
    if (IsTestMark(rec)) out.clear();
    else if (rec->msg && std::sscanf(rec->msg, "Send Cmd Normal (RAWDATA), cmd=%02X", &func) == 1)
      out.push_back(static_cast<int>(func));
    freeDravonLog(rec);
  }
  return out;
}

class ZWavePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetControllerState("/dev/ttyACM0");
    dravon_log_write(6, __func__, __LINE__, "test", "%s\n", kTestMark);
    mkdir((root_.path() + "/var").c_str(), 0755);
    link_ = root_.path() + "/dev/ttyACM0";
    const std::string out = root_.path() + "/var/peer.out";
    ASSERT_TRUE(peer_.start(link_, out, network_)) << Slurp(out);
  }
  // A test that stopped at a failed check still has its threads running: joined here, not left to
  // end the process.
  void TearDown() override {
    StopAllThreads();
    UartControlThreadStop();
  }

  dravon::test::TempRoot root_;
  dravon::test::ZWavePeerLink peer_;
  std::string link_;
  std::string network_;  // the peer's network file; empty: its standard one
};

// The standard network's nodes with the device classes and manufacturer data of real devices.
class ZWavePeerNetwork : public ZWavePeer {
 protected:
  void SetUp() override {
    network_ = dravon::test::zwave_peer_network();
    ZWavePeer::SetUp();
  }

  // Response events as they are queued (the queue keeps the last 10), each seen once.
  struct Seen {
    uint16_t code, gid;
    uint8_t channel;
  };
  void Collect(RFDongle* m) {
    std::lock_guard<std::mutex> g(m->eventLock);
    for (const auto& e : m->events) {
      if (e->seq <= lastSeq_) continue;
      lastSeq_ = e->seq;
      seen_.push_back({e->eventCode, e->gid, e->channel});
    }
  }
  bool SeenEvent(uint16_t code, uint16_t gid, uint8_t channel = 0) const {
    for (const auto& e : seen_)
      if (e.code == code && e.gid == gid && e.channel == channel) return true;
    return false;
  }

  std::vector<Seen> seen_;
  uint32_t lastSeq_ = 0;
};

}  // namespace

TEST_F(ZWavePeer, DaemonProbesOnOpenAndEndsWithSigterm) {
  dravon::test::TestBus bus(root_.path());
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  EXPECT_TRUE(eventually([] { return Logged("Got Z-Wave Dongle."); }, std::chrono::seconds(20)));
  sdk.signal(SIGTERM);
  const auto status = sdk.wait(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 15);
  EXPECT_TRUE(Logged("TerminateHandler Caught signal 15"));
}

TEST_F(ZWavePeer, BasicSetIsAnsweredByItsTransmitCallback) {
  RFDongle* m = GetDongleByIDX(0);
  ASSERT_EQ(UartControlThreadStart(), 1);
  ASSERT_TRUE(eventually([&] { return m->fd >= 0; }, std::chrono::seconds(30)));
  EXPECT_TRUE(Logged("Got Z-Wave Dongle."));
  // The module's node list gives the device records.
  EXPECT_EQ(SendZWaveModuleVerCmd(m), 1);
  ASSERT_NE(GetDeviceFromDongle(m, 0x0102), nullptr);

  EXPECT_EQ(SendZWaveBasicSet(1, 0x0102, 0xFF), 1);
  EXPECT_TRUE(eventually([] { return Logged("Got SP_TOKEN_SEND_DATA_FINISH and no wait."); }));
  EXPECT_TRUE(eventually([&] { return m->rfBusy == 0; }));
  EXPECT_EQ(m->retryWait, -1);  // ended by the matching callback, not by retransmission or time-out
  // A Get waits for the node's report.
  EXPECT_EQ(SendZWaveSwitchBinaryGet(1, 0x0102), 1);
  UartControlThreadStop();
  DestoryAllRFDongle();
}

TEST_F(ZWavePeer, BringUpJobQueriesTheModuleAndRecordsTheNetwork) {
  RFDongle* m = GetDongleByIDX(0);
  ASSERT_EQ(UartControlThreadStart(), 1);
  // The extra worker's cycles: the serial thread queued the bring-up job when the port opened.
  for (int i = 0; i < 200 && m->networkState != 9; ++i) {
    RunJobCycle(m, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(m->networkState, 9);
  std::vector<int> requests = RawRequestsLogged();
  const std::vector<int> expected = {0x05, 0x15, 0x20, 0x56, 0x02, 0xBD};
  ASSERT_GE(requests.size(), expected.size());
  EXPECT_EQ(std::vector<int>(requests.begin(), requests.begin() + expected.size()), expected);

  EXPECT_NE(m->homeid, 0u);
  EXPECT_EQ(m->panId, m->homeid.load());
  EXPECT_EQ(m->nodeid, 1);
  EXPECT_NE(m->libver, 0);
  EXPECT_NE(m->appverstr[0], 0);
  for (uint8_t node = 1; node <= 5; ++node) EXPECT_EQ(IsZWaveNodeLearned(m, node), 1) << int(node);
  EXPECT_EQ(IsZWaveNodeLearned(m, 6), 0);
  for (uint16_t gid = 0x0102; gid <= 0x0105; ++gid) {
    DevInfoPtr dev = GetDeviceFromDongle(m, gid);
    ASSERT_TRUE(dev) << gid;
    EXPECT_EQ(GetChannelCount(dev), 1);
    EXPECT_EQ(dev->globalProductCode, 0u);  // bare: the interview has not run
  }
  EXPECT_FALSE(GetDeviceFromDongle(m, 0x0101));
  std::printf("home id %08X, own node %d, library %d (%s), SUC %d, type library %d, requests:", m->homeid.load(),
              m->nodeid.load(), m->libver.load(), m->appverstr, m->sucid.load(), m->typeLibrary.load());
  for (int f : requests) std::printf(" %02X", f);
  std::printf("\n");
  UartControlThreadStop();
  DestoryAllRFDongle();
}

// The log lines written between the marks this reader leaves, one call behind: a record that a
// thread had begun before a mark is complete by the next call (the log's reader skips records being
// written), and the calls come often enough that the log's ring of 2048 lines does not wrap past them.
class LogFollower {
 public:
  LogFollower() {
    prev_ = Mark();
    cur_ = Mark();
  }
  std::vector<std::string> Next() {
    std::vector<std::string> all;
    const int n = setLastLogNum(2048);
    for (int i = 0; i < n; ++i) {
      DravonLog* rec = dravon_log_driver_read();
      if (!rec) break;
      all.push_back(rec->msg ? rec->msg : "");
      freeDravonLog(rec);
    }
    auto from = std::find(all.begin(), all.end(), prev_);
    auto to = std::find(from, all.end(), cur_);
    std::vector<std::string> out;
    if (from != all.end() && to != all.end()) out.assign(from + 1, to);
    lost_ = lost_ || from == all.end() || to == all.end();
    prev_ = cur_;
    cur_ = Mark();
    return out;
  }
  bool lost() const { return lost_; }

 private:
  std::string Mark() {
    std::string mark = "log follower mark " + std::to_string(++marks_);
    dravon_log_write(2, "LogFollower", 0, "test", "%s", mark.c_str());
    return mark;
  }
  std::string prev_, cur_;
  int marks_ = 0;
  bool lost_ = false;
};

// 300 Sets queued at once to the peer's switch, which reports its state after each Set as real
// switches do: each goes out after the previous one's transmit callback, none is retransmitted or
// timed out, the peer refuses none and keeps running, and a query after them reads the last state.
TEST_F(ZWavePeerNetwork, SetsQueuedBackToBackEachEndWithTheirCallback) {
  RFDongle* m = GetDongleByIDX(0);
  ASSERT_EQ(UartControlThreadStart(), 1);
  ASSERT_TRUE(eventually([&] { return m->fd >= 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(SendZWaveModuleVerCmd(m), 1);
  ASSERT_NE(GetDeviceFromDongle(m, 0x0102), nullptr);

  LogFollower log;
  constexpr int kSets = 300;
  int callbacks = 0, failures = 0;
  auto follow = [&] {
    for (const std::string& line : log.Next()) {
      if (line == "Got SP_TOKEN_SEND_DATA_FINISH and no wait.\n") ++callbacks;
      if (line == "$$$$$ Found Timeout.. \n" || line.rfind("+++ write again", 0) == 0 ||
          line == "@@@ Serial API Send Cmd Failed.\n" || line == "isTxError ClearDongleRFBusy\n")
        ++failures;
    }
  };
  for (int i = 0; i < kSets; ++i) {
    ASSERT_EQ(SendZWaveSwitchBinarySet(1, 0x0102, i % 2 ? 0x00 : 0xFF), 1) << i;
    if (i % 20 == 19) follow();  // queueing logs too: read before the log's ring wraps
  }
  const bool drained = eventually(
      [&] {
        follow();
        std::lock_guard<std::mutex> g(m->sendLock);
        return m->sendQueue.empty() && m->rfBusy == 0;
      },
      std::chrono::seconds(120));
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    follow();
  }
  EXPECT_TRUE(drained);
  EXPECT_FALSE(log.lost());
  EXPECT_EQ(callbacks, kSets);
  EXPECT_EQ(failures, 0);

  // The last Set switched it off; the peer still answers. The Sets' own reports have come by now;
  // 2 s of ticks expire them, so the query waits for its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 20; ++i) RemoveExpireReceivedCmd(m);
  EXPECT_EQ(SendZWaveSwitchBinaryGet(1, 0x0102), 1);
  UartControlThreadStop();
  EXPECT_EQ(GetBaseChannel(GetDeviceFromDongle(m, 0x0102))->basicValue, 0x00);
  EXPECT_EQ(Slurp(root_.path() + "/var/peer.out").find("not idle"), std::string::npos);
  DestoryAllRFDongle();
}

// After the bring-up, the nodes of the module's list are interviewed without an inclusion: each
// listening node ends as a typed and named device announced by event 1002; the sleeping one has its
// requests parked for its wake-up. Switch reports then update the channels and raise 5002.
TEST_F(ZWavePeerNetwork, NodesAreInterviewedAndTheirSwitchReportsRecorded) {
  RFDongle* m = GetDongleByIDX(0);
  StartAllThreads();
  ASSERT_EQ(UartControlThreadStart(), 1);
  const bool announced = eventually(
      [&] {
        Collect(m);
        DevInfoPtr sleeping = GetDeviceFromDongle(m, 0x0105);
        return SeenEvent(1002, 0x0102) && SeenEvent(1002, 0x0103) && SeenEvent(1002, 0x0104) && sleeping &&
               sleeping->queuedCount == 5;
      },
      std::chrono::seconds(40));
  EXPECT_TRUE(announced);

  struct Expected {
    uint16_t gid;
    uint32_t code;
    const char* name;
    uint8_t funcType;
  };
  const Expected listening[] = {
      {0x0102, 0x01010106, "Wall Switch ", 22},
      {0x0103, 0x0101050B, "Dimmer ", 24},
      {0x0104, 0x0101021B, "Multi-Sensor ", 0},  // its sensor channels come from the sensor reports
  };
  for (const auto& e : listening) {
    DevInfoPtr dev = GetDeviceFromDongle(m, e.gid);
    ASSERT_TRUE(dev) << e.gid;
    ChInfoPtr base = GetBaseChannel(dev);
    EXPECT_EQ(dev->globalProductCode, e.code) << e.gid;
    EXPECT_STREQ(base->name, e.name) << e.gid;
    EXPECT_EQ(base->functype, e.funcType) << e.gid;
    EXPECT_EQ(GetChannelCount(dev), 1) << e.gid;
    EXPECT_EQ(dev->battery, 0xFF) << e.gid;
    EXPECT_EQ(dev->manufacturerId, 0x013C) << e.gid;
    EXPECT_NE(dev->versionInfo[1], 0) << e.gid;     // protocol version from the Version Report
    EXPECT_EQ(GetCCVersion(base.get(), 0x86), 1) << e.gid;
  }
  DevInfoPtr sensor = GetDeviceFromDongle(m, 0x0105);
  ASSERT_TRUE(sensor);
  EXPECT_EQ(sensor->battery, 0xFD);
  EXPECT_EQ(sensor->queuedCount, 5);
  EXPECT_FALSE(IsChannelListen(GetBaseChannel(sensor).get()));
  EXPECT_FALSE(SeenEvent(1002, 0x0105));

  ChInfoPtr sw = GetBaseChannel(GetDeviceFromDongle(m, 0x0102));
  EXPECT_EQ(SendZWaveSwitchBinarySet(1, 0x0102, 0xFF), 1);
  EXPECT_EQ(SendZWaveSwitchBinaryGet(1, 0x0102), 1);
  EXPECT_TRUE(eventually([&] {
    Collect(m);
    return SeenEvent(5002, 0x0102);
  }));

  ChInfoPtr dimmer = GetBaseChannel(GetDeviceFromDongle(m, 0x0103));
  EXPECT_EQ(SendZWaveSwitchMultilevelSet(1, 0x0103, 0x30), 1);
  EXPECT_EQ(SendZWaveSwitchMultilevelGet(1, 0x0103), 1);
  EXPECT_TRUE(eventually([&] {
    Collect(m);
    return SeenEvent(5002, 0x0103);
  }));

  // The nodes report after a Set and after a Get: the records are read once the serial thread,
  // which writes them, has stopped.
  StopAllThreads();
  UartControlThreadStop();
  EXPECT_EQ(sw->basicValue, 0xFF);
  EXPECT_EQ(sw->dimOnValue, 0xFF);
  EXPECT_EQ(dimmer->basicValue, 0x30);
  EXPECT_EQ(dimmer->sensorUnit, 3);
  DestoryAllRFDongle();
}

// The daemon itself on a private bus, driven as other processes drive it: dbus-send switches node 2
// (uid 258) and reads its state back, the device lists carry exactly their keys, and dbus-monitor
// sees the node's report go out as "triggerAPP".
TEST_F(ZWavePeerNetwork, DaemonSwitchesNodeTwoOverTheBus) {
  dravon::test::TestBus bus(root_.path());
  const std::string monitored = root_.path() + "/var/monitor.out";
  Process monitor = dravon::test::MonitorTriggers(monitored);
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  // The interview types node 2 as a wall switch (function type 22).
  ASSERT_TRUE(eventually([&] { return AskSdk(R"({"control":{"cmd":"getdevice","uid":258}})").find(R"("functype":22)") !=
                                      std::string::npos; },
                         std::chrono::seconds(40)));

  EXPECT_EQ(AskSdk(R"({"control":{"cmd":"switch","uid":258,"chid":0,"val":255}})"),
            R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258}})");
  EXPECT_EQ(AskSdk(R"({"control":{"cmd":"switch","uid":258,"chid":0}})"),
            R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258,"val":255}})");

  const std::set<std::string> deviceKeys = {"Application_Subversion", "Application_Version", "Manufacture ID",
                                            "Product ID", "Product type", "Protocol_Subversion", "Protocol_Version",
                                            "battery", "channel", "code", "home_id", "lasttampertime",
                                            "lasttampertime_utc", "map", "uid"};
  const std::set<std::string> channelKeys = {
      "Dim_ON_Value", "basicvalue", "chid", "ctrltype", "functype", "generic", "lastbeattime", "lastbeattime_utc",
      "lowbattnotify", "mainscene", "mutichannelassociation", "name", "sensorstate", "sensorunit", "sensorvalue",
      "security", "specific", "status_flag", "switch_all", "tampernotify", "type"};
  const std::set<std::string> optionalChannelKeys = {"response_time", "curtain_logic", "meter", "usercode",
                                                     "switch_color"};
  for (const char* request : {R"({"control":{"cmd":"getdevice","uid":0}})", R"({"control":{"cmd":"get_all_device"}})"}) {
    SCOPED_TRACE(request);
    json_error_t err;
    std::unique_ptr<json_t, void (*)(json_t*)> reply(json_loads(AskSdk(request).c_str(), 0, &err), json_decref);
    ASSERT_TRUE(reply) << err.text;
    std::vector<json_int_t> uids;
    size_t i, j;
    json_t *dev, *ch;
    json_array_foreach(json_object_get(reply.get(), "device"), i, dev) {
      uids.push_back(json_integer_value(json_object_get(dev, "uid")));
      std::set<std::string> keys;
      const char* k;
      json_t* v;
      json_object_foreach(dev, k, v) keys.insert(k);
      EXPECT_EQ(keys, deviceKeys) << uids.back();
      json_array_foreach(json_object_get(dev, "channel"), j, ch) {
        std::set<std::string> chKeys;
        json_object_foreach(ch, k, v) {
          if (!optionalChannelKeys.count(k)) chKeys.insert(k);
        }
        EXPECT_EQ(chKeys, channelKeys) << uids.back();
      }
    }
    EXPECT_EQ(uids, (std::vector<json_int_t>{258, 259, 260, 261, 511}));
  }
  // The Basic Report that answered the query went out as "triggerAPP" with event 5002 for gid 258.
  EXPECT_TRUE(eventually([&] {
    const std::string seen = Slurp(monitored);
    const size_t at = seen.find("member=triggerAPP");
    return at != std::string::npos && seen.find("uint16 5002\n   uint16 258\n", at) != std::string::npos;
  })) << Slurp(monitored);
  sdk.stop();
  monitor.stop();
}

namespace {

// The daemon on a private bus against the peer's report network (zwave_peer_reports_network.cjs).
class ZWavePeerReports : public ZWavePeer {
 protected:
  void SetUp() override {
    network_ = ZWAVE_PEER_REPORTS_NETWORK;
    ZWavePeer::SetUp();
  }
};

using JsonHolder = std::unique_ptr<json_t, void (*)(json_t*)>;

// The channel `chid` of uid's "getdevice" answer, or null.
JsonHolder Channel(uint16_t uid, int chid) {
  JsonHolder reply(json_loads(AskSdk(R"({"control":{"cmd":"getdevice","uid":)" + std::to_string(uid) + "}}").c_str(), 0,
                              nullptr),
                   json_decref);
  size_t i, j;
  json_t *dev, *ch;
  json_array_foreach(json_object_get(reply.get(), "device"), i, dev) {
    json_array_foreach(json_object_get(dev, "channel"), j, ch) {
      if (json_integer_value(json_object_get(ch, "chid")) == chid) return JsonHolder(json_incref(ch), json_decref);
    }
  }
  return JsonHolder(nullptr, json_decref);
}

json_int_t Int(const json_t* o, const char* path1, const char* path2 = nullptr) {
  const json_t* v = json_object_get(o, path1);
  if (path2) v = json_object_get(v, path2);
  return v ? json_integer_value(v) : -1;
}

}  // namespace

// Meter and multilevel sensor reports that zwave-js encodes land in the channel records and in
// "getdevice"; the lock's number of users too; the motion sensor's notification goes out as
// "triggerAPP" with its event code; node 5's questions about the gateway get the answers zwave-js
// decodes as printed below.
TEST_F(ZWavePeerReports, ReportsReachTheRecordsAndTheBusAndTheGatewayAnswersAboutItself) {
  dravon::test::TestBus bus(root_.path());
  const std::string monitored = root_.path() + "/var/monitor.out";
  Process monitor = dravon::test::MonitorTriggers(monitored);
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});

  // Node 2 (uid 258): 60 W from the interview's Meter Get; 21.5 C on its temperature channel (11),
  // which the supported-sensor report of Multilevel Sensor version 5 created.
  EXPECT_TRUE(eventually(
      [&] {
        JsonHolder base = Channel(258, 0), temperature = Channel(258, 11);
        return base && temperature && Int(base.get(), "meter", "watt") == 600 &&
               Int(temperature.get(), "sensorvalue") == 215;
      },
      std::chrono::seconds(60)));
  JsonHolder base = Channel(258, 0), temperature = Channel(258, 11);
  ASSERT_TRUE(base && temperature);
  EXPECT_EQ(Int(base.get(), "sensorvalue"), 600);
  EXPECT_EQ(Int(base.get(), "sensorunit"), 5);
  EXPECT_EQ(Int(temperature.get(), "sensorunit"), 1);
  EXPECT_EQ(Int(temperature.get(), "functype"), 11);

  // Node 4 (uid 260): the lock's number of users.
  EXPECT_TRUE(eventually([&] {
    JsonHolder lock = Channel(260, 0);
    return lock && Int(lock.get(), "usercode", "usernum") == 2;
  }));

  // Node 3 (uid 259): motion, event 4101 "PIR trigger".
  EXPECT_TRUE(eventually([&] {
    const std::string seen = Slurp(monitored);
    return seen.find("uint16 4101\n   uint16 259\n") != std::string::npos;
  })) << Slurp(monitored);

  // Node 5's questions, as zwave-js decodes the gateway's answers.
  const std::string peerOut = root_.path() + "/var/peer.out";
  const std::vector<std::string> printed = {
      R"(gateway answered VersionCCReport {"libraryType":)",
      R"("protocolVersion":"4.5","firmwareVersions":["1.0","0.1"],"hardwareVersion":1})",
      R"(gateway answered ManufacturerSpecificCCReport {"manufacturerId":316,"productType":3,"productId":9})",
      R"(gateway answered ZWavePlusCCReport {"zwavePlusVersion":1,"roleType":0,"nodeType":2,"installerIcon":1280,)"
      R"("userIcon":1280})",
      R"(gateway answered AssociationGroupInfoCCNameReport {"groupId":1,"name":"Lifeline"})",
      R"(gateway answered AssociationCCReport {"groupId":1,"maxNodes":1,"nodeIds":[5],"reportsToFollow":0})",
  };
  EXPECT_TRUE(eventually(
      [&] {
        const std::string out = Slurp(peerOut);
        for (const auto& p : printed)
          if (out.find(p) == std::string::npos) return false;
        return true;
      },
      std::chrono::seconds(30)))
      << Slurp(peerOut);
  sdk.stop();
  monitor.stop();
}
