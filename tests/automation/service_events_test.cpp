// Device events over the bus: "triggerAPP" from the controller daemon's process fills the event
// queue in order (19 at most), the same signal from another process is ignored, "event" queues an
// event without payload; unserved members and the update checker's path get no service.
#include <mutex>
#include <vector>

#include "engine_bus_fixture.h"
#include "process.h"

namespace app::test {
namespace {

using dravon::test::eventually;

class ServiceEvents : public EngineBusTest {
 protected:
  void SetUp() override {
    EngineBusTest::SetUp();
    queue_.equeue_doEvent_register([this](std::unique_ptr<EqueueEvent> e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(*e);
      return 0;
    });
    queue_.equeue_thread_init();
    startService();
  }
  std::vector<EqueueEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Returns once the daemon's listener has handled what the controller's connection sent before.
  void syncWithController() {
    ASSERT_TRUE(dravon::dbus::call_method(controller_->sender(), kAppBusName, "/com/DravonTech/sdk", "com.DravonTech.app",
                                          "setRecentEventLogNum", 2000, uint32_t{1}));
  }

  std::mutex mutex_;
  std::vector<EqueueEvent> events_;
};

TEST_F(ServiceEvents, ControllerEventsReachTheQueueInOrderNineteenAtMost) {
  queue_.hold(true);
  for (uint16_t i = 1; i <= 20; ++i) ASSERT_TRUE(controller_->triggerAPP(5000 + i, 260, i, R"({"n":)" + std::to_string(i) + "}"));
  syncWithController();
  queue_.hold(false);
  ASSERT_TRUE(eventually([&] { return events().size() == 19; }));
  std::vector<EqueueEvent> got = events();
  for (uint16_t i = 1; i <= 19; ++i) {
    EXPECT_EQ(got[i - 1].eventCode, 5000 + i);
    EXPECT_EQ(got[i - 1].chID, i);
    EXPECT_EQ(got[i - 1].payload, std::optional<std::string>(R"({"n":)" + std::to_string(i) + "}"));
  }
}

TEST_F(ServiceEvents, OnlyTheLowBytesOfChannelAndLengthCount) {
  struct {
    uint16_t channel, length;
    uint8_t chID;
    bool payload;
  } cases[] = {{2, 7, 2, true}, {0x1FF, 7, 0xFF, true}, {3, 0, 3, false}, {4, 0x100, 4, false}};
  for (const auto& c : cases) ASSERT_TRUE(controller_->triggerAPP(5002, 260, c.channel, R"({"a":1})", c.length));
  ASSERT_TRUE(eventually([&] { return events().size() == 4; }));
  std::vector<EqueueEvent> got = events();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].chID, cases[i].chID) << i;
    EXPECT_EQ(got[i].payload.has_value(), cases[i].payload) << i;
  }
}

TEST_F(ServiceEvents, TriggerAppFromAnotherProcessIsIgnored) {
  auto sent = dravon::test::run({"dbus-send", "--system", "--type=signal", "/com/DravonTech/sdk",
                                 "com.DravonTech.signal.event.triggerAPP", "uint16:4001", "uint16:300", "uint16:1",
                                 "uint16:0", "string:"});
  ASSERT_EQ(sent.exit_code, 0);
  ASSERT_TRUE(eventually([] { return logged("ignored: not the controller daemon"); }));
  ASSERT_TRUE(controller_->triggerAPP(5002, 260, 1));
  ASSERT_TRUE(eventually([&] { return !events().empty(); }));
  syncWithController();
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].gid, 260);
}

// The controller's process is remembered only while it owns its name: once the name is gone, a
// "triggerAPP" from that process's other connection is ignored, and the next owner is asked again.
TEST_F(ServiceEvents, TheControllersProcessIsAskedAgainWhenItsNameChangesOwner) {
  ASSERT_TRUE(controller_->triggerAPP(5002, 260, 1));
  ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
  controller_.reset();
  ASSERT_TRUE(eventually([&] {
    return !dbus_bus_name_has_owner(env_->client().raw(), "com.dravon-tech.www.sdk", nullptr);
  }));
  // The same process, without the name: a round trip to the daemon orders the signal after the
  // bus's NameOwnerChanged.
  auto stale = dravon::dbus::Connection::open_system();
  ASSERT_TRUE(stale);
  ASSERT_TRUE(dravon::dbus::emit_signal(*stale, "/com/DravonTech/sdk", "com.DravonTech.signal.event", "triggerAPP",
                                        uint16_t{5003}, uint16_t{261}, uint16_t{1}, uint16_t{0}, std::string()));
  EXPECT_TRUE(eventually([] { return logged("ignored: not the controller daemon"); })) << events().size();
  controller_ = std::make_unique<FakeController>();
  ASSERT_TRUE(controller_->triggerAPP(5004, 262, 1));
  ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
  EXPECT_EQ(events()[1].gid, 262);
}

TEST_F(ServiceEvents, EventMethodQueuesAnEventWithoutPayload) {
  EXPECT_EQ(ask<uint32_t>("com.DravonTech.zwave.event", "event", uint16_t{100}, uint16_t{0}, uint16_t{0}), 1u);
  ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
  EXPECT_EQ(events()[0].eventCode, 100);
  EXPECT_FALSE(events()[0].payload);
  EXPECT_EQ(callError("/x", "com.DravonTech.zwave.event", "event", 300, std::string("bad")),
            "org.freedesktop.DBus.Error.NoReply");
}

TEST_F(ServiceEvents, UnservedMembersGetNoReply) {
  struct {
    int editionSwitch;
    const char* path;
    const char* member;
    const char* error;
  } cases[] = {{0, "/x", "sendDat", "org.freedesktop.DBus.Error.NoReply"},
               {0, "/x", "nosuchmember", "org.freedesktop.DBus.Error.NoReply"},
               {1, "/com/DravonTech/message/checkupdat", "jsongetall", "org.freedesktop.DBus.Error.UnknownMethod"},
               {0, "/com/DravonTech/message/checkupdat", "jsongetall", ""}};
  for (const auto& c : cases) {
    Enablupdatepush = c.editionSwitch;
    EXPECT_EQ(callError(c.path, "com.DravonTech.app", c.member, 300, std::string("x")), c.error) << c.member;
  }
  EXPECT_TRUE(logged("DBUS request not handled, method: sendDat, iface: com.DravonTech.app, path: /x"));
}

}  // namespace
}  // namespace app::test
