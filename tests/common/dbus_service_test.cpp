// The daemon service on a private bus: dispatch, replies, signals, unserved members, name takeover.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "dravon/dbus.h"
#include "dravonlog.h"
#include "gateway_env.h"

namespace {

using dravon::dbus::Connection;
using dravon::dbus::Message;
using dravon::dbus::Request;
using dravon::dbus::Service;
using dravon::test::eventually;

constexpr const char* kName = "com.dravon-tech.www.testsvc";
constexpr const char* kIface = "com.DravonTech.test";
constexpr const char* kPath = "/com/DravonTech/test";

class DbusService : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_ = std::make_unique<Service>(
        Service::Config{kName, {"type='signal',interface='com.DravonTech.signal.test'"}, "testsvc", {}});
    svc_->on_method(kIface, "echo", [](Request& req) {
      std::string text;
      int32_t i = 0;
      uint32_t u = 0;
      uint16_t s = 0;
      return req.args(text, i, u, s) && req.reply(text + "!", i + 1, u + 1, static_cast<uint16_t>(s + 1));
    });
    svc_->on_method(kIface, "refuse", [](Request&) { return false; });
    svc_->on_method(kIface, "list", [](Request& req) {
      Message reply = req.new_reply();
      dravon::dbus::Writer w(reply.get());
      auto st = w.open_struct();
      st << int32_t{7} << "seven" << std::string("7\n");
      w.close_container(st);
      w << std::vector<std::string>{"a=1", "b=2"};
      return w.ok() && req.send(reply.get());
    });
    svc_->on_signal("com.DravonTech.signal.test", "ping", [this](Request& req) {
      std::string text;
      if (!req.args(text)) return false;
      last_signal_ = text;
      ++signals_;
      return true;
    });
    std::string error;
    ASSERT_TRUE(svc_->start(&error)) << error;
  }

  // Whether the log holds the "not handled" line for `member` among its last records.
  bool logged_not_handled(const std::string& member) {
    std::string want = "DBUS request not handled, method: " + member + ", iface: " + kIface + ", path: " + kPath + "\n";
    int n = setLastLogNum(50);
    bool found = false;
    for (int i = 0; i < n; ++i) {
      DravonLog* r = dravon_log_driver_read();
      if (!r) break;
      found = found || (r->msg && want == r->msg && r->tag && std::string(r->tag) == "testsvc" && r->level == 5);
      freeDravonLog(r);
    }
    return found;
  }

  dravon::test::GatewayEnv env_{{false, "", ""}};
  std::unique_ptr<Service> svc_;
  std::string last_signal_;
  std::atomic<int> signals_{0};
};

TEST_F(DbusService, MethodGetsTypedArgumentsAndReplies) {
  Message reply = dravon::dbus::call_method(env_.client(), kName, kPath, kIface, "echo", 2000, std::string("hi"),
                                            int32_t{-5}, uint32_t{7}, uint16_t{65534});
  ASSERT_TRUE(reply);
  std::string text;
  int32_t i = 0;
  uint32_t u = 0;
  uint16_t s = 0;
  ASSERT_TRUE(dravon::dbus::read_args(reply.get(), text, i, u, s));
  EXPECT_EQ(text, "hi!");
  EXPECT_EQ(i, -4);
  EXPECT_EQ(u, 8u);
  EXPECT_EQ(s, 65535);
  // Mistyped arguments are not read.
  EXPECT_FALSE(dravon::dbus::read_args(reply.get(), i));
}

TEST_F(DbusService, ContainersCarryStructsAndStringLists) {
  Message reply = dravon::dbus::call_method(env_.client(), kName, kPath, kIface, "list", 2000, std::string("x"));
  ASSERT_TRUE(reply);
  dravon::dbus::Reader r(reply.get());
  auto st = r.enter();
  ASSERT_TRUE(st);
  int32_t pid = 0;
  std::string name, score;
  ASSERT_TRUE(st->next(pid) && st->next(name) && st->next(score));
  EXPECT_EQ(pid, 7);
  EXPECT_EQ(score, "7\n");
  auto list = r.strings();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"a=1", "b=2"}));
}

TEST_F(DbusService, UnservedOrRefusedCallsAreLoggedAndGetNoReply) {
  for (const char* member : {"nope", "refuse"}) {
    std::string error;
    Message msg(dbus_message_new_method_call(kName, kPath, kIface, member));
    Message reply = env_.client().call(msg.get(), 300, &error);
    EXPECT_FALSE(reply) << member;
    EXPECT_NE(error.find("reply"), std::string::npos) << "the caller waits out its time-out: " << error;
    EXPECT_TRUE(logged_not_handled(member)) << member;
  }
}

TEST_F(DbusService, SignalsArriveThroughTheMatchRules) {
  ASSERT_TRUE(dravon::dbus::emit_signal(env_.client(), "/com/DravonTech/other", "com.DravonTech.signal.test", "ping",
                                        std::string("hello")));
  ASSERT_TRUE(eventually([&] { return signals_ == 1; }));
  EXPECT_EQ(last_signal_, "hello");
}

TEST_F(DbusService, ANewInstanceTakesTheNameOver) {
  Service second({kName, {}, "testsvc", {}});
  second.on_method(kIface, "who", [](Request& req) { return req.reply(std::string("second")); });
  std::string error;
  ASSERT_TRUE(second.start(&error)) << error;
  Message reply = dravon::dbus::call_method(env_.client(), kName, kPath, kIface, "who", 2000, std::string());
  ASSERT_TRUE(reply);
  std::string who;
  ASSERT_TRUE(dravon::dbus::read_args(reply.get(), who));
  EXPECT_EQ(who, "second");
}

TEST_F(DbusService, UnclaimedMessagesGetTheBusLibrarysError) {
  svc_->stop();
  Service picky({kName, {}, "testsvc", [](DBusMessage* m) { return dbus_message_get_path(m) != nullptr &&
                                                                     std::string(dbus_message_get_path(m)) != "/skip"; }});
  std::string error;
  ASSERT_TRUE(picky.start(&error)) << error;
  Message msg(dbus_message_new_method_call(kName, "/skip", kIface, "anything"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(env_.client().call(msg.get(), 5000, &error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "answered at once, not timed out";
  EXPECT_NE(error.find("anything"), std::string::npos) << error;
}

TEST(DbusArgs, InvalidUtf8IsRefusedNotFatal) {
  Message msg(dbus_message_new_signal("/p", "a.b", "c"));
  EXPECT_FALSE(dravon::dbus::append_args(msg.get(), std::string("\xff\xfe")));
}

}  // namespace
