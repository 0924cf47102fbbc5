// The interview against the simulated module: the requests a listening and a sleeping node get, in
// their order, and what the answers leave in the records; the wait for a node's information; the
// state query of one device.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cc/command_classes.h"
#include "controller.h"
#include "jobs/timer.h"
#include "lifecycle.h"
#include "model/device_model.h"
#include "model_fixture.h"
#include "nodes/nodes.h"
#include "sim_fixture.h"

namespace {

using Requests = std::vector<std::string>;

std::string Hex(std::vector<uint8_t>::const_iterator from, std::vector<uint8_t>::const_iterator to) {
  std::string out;
  char b[4];
  for (auto it = from; it != to; ++it) {
    std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", *it);
    out += b;
  }
  return out;
}

class Interview : public sdktest::SimModuleTest {
 protected:
  // The bring-up, then the interviews it queued (20 worker cycles later).
  RFDongle* BringUpAndInterview() {
    RFDongle* m = BringUp();
    mark_ = sim_->received().size();
    for (int i = 0; i < 25; ++i) RunJobCycle(m, true);
    return m;
  }

  // What the host asked since the last call: "#41 2" for a module request about node 2, "2:72 04"
  // for a command sent to node 2.
  Requests Asked() {
    const auto all = sim_->received();
    Requests out;
    for (size_t i = mark_; i < all.size(); ++i) {
      const auto& f = all[i];
      if (f.size() < 5 || f[0] != 0x01) continue;
      if (f[3] == 0x13 && f.size() > 6) {
        out.push_back(std::to_string(f[4]) + ":" + Hex(f.begin() + 6, f.begin() + 6 + f[5]));
      } else {
        char b[16];
        std::snprintf(b, sizeof b, "#%02X", f[3]);
        std::string r = b;
        if (f[3] == 0x41 || f[3] == 0x60) r += " " + std::to_string(f[4]);
        if (f[3] == 0x46) r += " " + std::to_string(f[4]) + " " + std::to_string(f[5]);
        out.push_back(r);
      }
    }
    mark_ = all.size();
    return out;
  }

  std::vector<std::pair<uint16_t, uint16_t>> Events(RFDongle* m) {
    std::lock_guard<std::mutex> g(m->eventLock);
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& e : m->events) out.emplace_back(e->eventCode, e->gid);
    return out;
  }

  void Reply(uint8_t node, uint8_t cc, uint8_t cmd, std::vector<uint8_t> report) {
    sim_->setReply(node, cc, cmd, report);
  }

  size_t mark_ = 0;
};

}  // namespace

TEST_F(Interview, ListeningNodes) {
  zwsim::Node wallSwitch;  // a known product with meter, configuration, association and Switch All
  wallSwitch.id = 2;
  wallSwitch.classes = {0x25, 0x32, 0x70, 0x72, 0x85, 0x86, 0x27};
  sim_->addNode(wallSwitch);
  Reply(2, 0x72, 0x04, {0x72, 0x05, 0x01, 0x3C, 0x00, 0x01, 0x00, 0x08});
  Reply(2, 0x86, 0x11, {0x86, 0x12, 0x03, 0x04, 0x05, 0x01, 0x02});
  Reply(2, 0x27, 0x02, {0x27, 0x03, 0xFF});
  Reply(2, 0x70, 0x05, {0x70, 0x06, 0x01, 0x01, 0x05});
  Reply(2, 0x32, 0x01, {0x32, 0x02, 0x21, 0x0A, 0x00});
  zwsim::Node dimmer;  // no security, association, meter, wake-up, battery, thermostat or user code
  dimmer.id = 3;
  dimmer.generic = 0x11;
  dimmer.classes = {0x26, 0x72, 0x86};
  sim_->addNode(dimmer);
  Reply(3, 0x72, 0x04, {0x72, 0x05, 0x01, 0x3C, 0x00, 0x05, 0x00, 0x0B});
  Reply(3, 0x86, 0x11, {0x86, 0x12, 0x03, 0x04, 0x05, 0x01, 0x00});

  RFDongle* m = BringUpAndInterview();
  EXPECT_EQ(Asked(), (Requests{
                         "#41 2", "#60 2", "#56", "2:72 04", "2:86 11", "2:27 02",
                         // the product's configuration parameters 1 to 6
                         "2:70 05 01", "2:70 05 02", "2:70 05 03", "2:70 05 04", "2:70 05 05", "2:70 05 06",
                         // versions of the listed classes, in their order
                         "2:86 13 25", "2:86 13 32", "2:86 13 70", "2:86 13 72", "2:86 13 85", "2:86 13 86",
                         "2:86 13 27",
                         "2:32 01 10",  // the meter, in watts
                         "2:85 05", "2:85 02 01",
                         // the gateway joins group 1: set, read back, return route from node 2 to 1
                         "2:85 01 01 01", "2:85 02 01", "#46 2 1",
                         "#41 3", "#60 3", "#56", "3:72 04", "3:86 11", "3:86 13 26", "3:86 13 72", "3:86 13 86",
                     }));

  DevInfoPtr sw = GetDeviceFromDongle(m, 0x0102);
  ASSERT_TRUE(sw);
  ChInfoPtr base = GetBaseChannel(sw);
  EXPECT_EQ(sw->globalProductCode, 0x01010106u);
  EXPECT_STREQ(base->name, "Wall Switch ");
  EXPECT_EQ(base->functype, 22);
  EXPECT_EQ(base->controlType, 23);
  EXPECT_EQ(sw->battery, 0xFF);
  EXPECT_EQ(sw->versionInfo[3], 1);
  EXPECT_EQ(GetCCVersion(base.get(), 0x32), 1);
  EXPECT_EQ(base->switchAllMode, 255);
  EXPECT_EQ(GetConfigurationValue(base.get(), 1), 5);
  EXPECT_EQ(base->maxGroups, 1);
  EXPECT_TRUE(GetZWaveGroupInfo(base.get(), 1));
  EXPECT_EQ(ctl().inclusion.meter_flag, 1);

  DevInfoPtr dim = GetDeviceFromDongle(m, 0x0103);
  ASSERT_TRUE(dim);
  EXPECT_EQ(dim->globalProductCode, 0x0101050Bu);
  EXPECT_STREQ(GetBaseChannel(dim)->name, "Dimmer ");
  EXPECT_EQ(GetBaseChannel(dim)->functype, 24);
  EXPECT_EQ(dim->battery, 0xFF);
  EXPECT_EQ(Events(m), (std::vector<std::pair<uint16_t, uint16_t>>{{1002, 0x0102}, {1002, 0x0103}}));

  // The association report queued the same addition for the quick worker; the groups job of the
  // groupings report finds group 1 already read.
  RunJobCycle(m, false);
  RunJobCycle(m, true);
  EXPECT_EQ(Asked(), (Requests{"2:85 01 01 01", "2:85 02 01", "#46 2 1"}));
}

TEST_F(Interview, SleepingNodeGetsItsRequestsAtItsWakeUp) {
  zwsim::Node sensor;
  sensor.id = 5;
  sensor.listening = false;
  sensor.generic = 0x20;
  sensor.classes = {0x30, 0x80, 0x84, 0x72, 0x86, 0x85};
  sensor.groups = {{1, {}}, {2, {}}};
  sim_->addNode(sensor);
  Reply(5, 0x72, 0x04, {0x72, 0x05, 0x01, 0x3C, 0x00, 0x02, 0x00, 0x19});
  Reply(5, 0x84, 0x05, {0x84, 0x06, 0x00, 0x0E, 0x10, 0x01});
  Reply(5, 0x80, 0x02, {0x80, 0x03, 0x64});

  RFDongle* m = BringUpAndInterview();
  EXPECT_EQ(Asked(), (Requests{"#41 5", "#56"}));
  DevInfoPtr dev = GetDeviceFromDongle(m, 0x0105);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->battery, 0xFD);
  EXPECT_EQ(dev->queuedCount, 5);  // Request Node Info, Manufacturer, Wake Up Interval, Battery, Groupings
  EXPECT_TRUE(Events(m).empty());  // announced once it has answered

  sim_->command("wakeup 5");
  ASSERT_TRUE(sim_->waitFor([&] { return m->issomeonedevicewakeup == 1; }));
  WakeupQueueState wakeup;
  wakeup.Pass(m);
  ASSERT_TRUE(sim_->waitFor([&] { return sim_->received().size() >= mark_ + 6; }));
  EXPECT_EQ(Asked(), (Requests{"#60 5", "5:72 04", "5:84 05", "5:80 02", "5:85 05", "5:84 08"}));
  EXPECT_EQ(dev->globalProductCode, 0x01010201u);
  EXPECT_EQ(GetBaseChannel(dev)->maxGroups, 2);
  EXPECT_EQ(dev->queuedCount, 0);
}

namespace {

class DeviceQuery : public sdktest::ModelTest {
 protected:
  static std::vector<sdktest::Bytes> Commands(const std::vector<UartPacketPtr>& packets) {
    std::vector<sdktest::Bytes> out;
    for (const auto& p : packets) out.push_back(CommandBytes(*p));
    return out;
  }
};

}  // namespace

// A multi-channel device is asked end point by end point (not its base end point); the product
// 0x01010102 has no meter on its end points.
TEST_F(DeviceQuery, EncapsulatedGetsGoToEachEndPoint) {
  DevInfoPtr dev = AddDevice(kGid, false, {0x20, 0x32, 0x60});
  CreateChannelToDevice(dev.get(), 1);
  CreateChannelToDevice(dev.get(), 2);
  EXPECT_EQ(SendQueryDeviceBasicandMeter(m_, kGid, 0), 1);
  EXPECT_EQ(Commands(TakeParked()), (std::vector<sdktest::Bytes>{{0x60, 0x0D, 0x00, 0x01, 0x20, 0x02},
                                                                {0x60, 0x0D, 0x00, 0x02, 0x20, 0x02},
                                                                {0x60, 0x0D, 0x00, 0x01, 0x32, 0x01, 0x10},
                                                                {0x60, 0x0D, 0x00, 0x02, 0x32, 0x01, 0x10}}));
  dev->globalProductCode = 0x01010102;
  SendQueryDeviceBasicandMeter(m_, kGid, 0);
  EXPECT_EQ(TakeParked().size(), 2u);
  EXPECT_EQ(SendQueryDeviceBasicandMeter(m_, 0x0109, 0), ZWAVE_SEND_CMD_RESULT_INTER_ERR);
}

// A device without end points is asked for each of its values at once, in a fixed order.
TEST_F(DeviceQuery, NodeGetsInOrder) {
  AddDevice(kGid, true, {0x25, 0x31, 0x32, 0x40, 0x43, 0x44});
  RunAdvancing([] { return SendQueryDeviceBasicandMeter(GetDongleByIDX(0), kGid, 0); },
               std::chrono::milliseconds(100));
  EXPECT_EQ(Commands(TakeQueued()), (std::vector<sdktest::Bytes>{{0x25, 0x02},
                                                                {0x31, 0x04},
                                                                {0x44, 0x02},
                                                                {0x43, 0x02, 0x01},
                                                                {0x40, 0x02},
                                                                {0x32, 0x01, 0x10}}));
}

namespace {

constexpr std::chrono::milliseconds kLong{10000}, kShort{50};

// The serial thread's side of the wait: a node's information or a failed request, given as the
// Application Update the module sends.
class NodeInfoWait : public sdktest::ModelTest {
 protected:
  void Update(std::vector<uint8_t> params) { sdktest::Dispatch(m_, sdktest::Frame(0x00, 0x49, params), 0x0100); }
  static std::vector<uint8_t> NodeInfo(uint8_t node) { return {0x84, node, 0x05, 0x04, 0x10, 0x01, 0x98, 0x25}; }
  NodeInfoAnswers& answers() { return m_->nodeInfoAnswers; }
};

}  // namespace

// Only what came after the mark ends the wait: the asked node's information or a failed request;
// another node's information, one that came before the mark or other updates do not.
TEST_F(NodeInfoWait, EndsOnTheAskedNodesAnswerOrAFailure) {
  AddDevice(kGid, true);
  struct Case {
    const char* what;
    std::vector<uint8_t> update;  // empty: nothing comes
    bool ends;
  };
  const Case cases[] = {
      {"the node's information", NodeInfo(5), true},
      {"request failed", {0x81, 0x00, 0x00}, true},
      {"another node's information", NodeInfo(6), false},
      {"a new id assigned", {0x40, 0x07, 0x00}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NodeInfoAnswers::Mark mark = answers().Now();
    if (!c.update.empty()) Update(c.update);
    EXPECT_EQ(answers().WaitFor(5, mark, c.ends ? kLong : kShort), c.ends);
  }
  Update(NodeInfo(5));
  EXPECT_FALSE(answers().WaitFor(5, answers().Now(), kShort));  // came before the mark
}

// The information arrives on another thread well after the request: the waiter sees it and the
// classes it carries are in the base channel when the wait returns.
TEST_F(NodeInfoWait, LateInformationEndsTheWaitWithItsClassesStored) {
  DevInfoPtr dev = AddDevice(kGid, true);
  const NodeInfoAnswers::Mark mark = answers().Now();
  std::thread serial([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Update(NodeInfo(5));
  });
  EXPECT_TRUE(answers().WaitFor(5, mark, kLong));
  EXPECT_TRUE(IsZWaveSupportCommandClass(GetBaseChannel(dev).get(), COMMAND_CLASS_SECURITY));
  serial.join();
}
