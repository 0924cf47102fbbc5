// Push sending against stand-in senders on PATH: who gets what, the arguments as the senders
// receive them, the push records, one push thread running the senders in order, and the sender
// time-out.
#include <gtest/gtest.h>

#include "engine/dbus_client.h"
#include "engine/push.h"
#include "engine/startup.h"
#include "engine_fixture.h"
#include "process.h"
#include "push_standins.h"

namespace app::test {
namespace {

using dravon::test::eventually;

class PushSend : public EngineTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return !pushThreadRunningNow(); }, std::chrono::seconds(10)));
    setPushSenderTimeout(std::chrono::seconds(60));
    EngineTest::TearDown();
  }
  void waitIdle() { ASSERT_TRUE(eventually([] { return !pushThreadRunningNow(); }, std::chrono::seconds(10))); }

  // The messages of the push records, in log order.
  std::vector<std::string> records() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(eventLog_mutex);
    for (const auto& e : eventLogListHead) {
      EXPECT_EQ(e->eventCode, 5032);
      JsonPtr payload(json_loads(e->payload.value_or("").c_str(), 0, nullptr));
      out.push_back(std::string(json_string_value(json_object_get(payload.get(), "email"))) + ": " +
                    json_string_value(json_object_get(payload.get(), "msg")));
    }
    return out;
  }

  PushStandIns senders_;
};

TEST_F(PushSend, EachEligiblePhoneGetsItsOwnMessage) {
  ASSERT_EQ(parseAll(R"({"registeredDevices":[
    {"token":"tok-ios","app_id":"app.i","platform":"ios","gateway_name":"Home","email":"a@x"},
    {"token":"tok-and","app_id":"app.a","platform":"android","email":"b@x"},
    {"token":"tok-off","app_id":"app.o","platform":"ios","disable_notifications":1,"email":"c@x"},
    {"token":"","app_id":"app.e","platform":"ios","email":"d@x"},
    {"token":"tok-web","app_id":"app.w","platform":"web","email":"e@x"}]})"),
            1);
  EXPECT_EQ(sendPushMsg("Door opened", "UUID-1"), 1);
  waitIdle();
  EXPECT_EQ(senders_.calls(), (std::vector<SenderCall>{{"apnsnotify", {"app.i", "tok-ios", "UUID-1", "Home => Door opened"}},
                                                       {"gcmnotify", {"app.a", "tok-and", "Door opened"}}}));
  EXPECT_EQ(records(), (std::vector<std::string>{"a@x: Home => Door opened", "b@x: Door opened", "e@x: Door opened"}))
      << "every eligible phone is recorded, also one without a sender";
}

TEST_F(PushSend, AwkwardTextsArriveAsOneUnchangedArgument) {
  const std::string text = "say \"hi\" $HOME `id` ; rm -rf / 'q' \\ *\nsecond line  ";
  const std::string token = "tok $(id) \"x\" ;";
  JsonPtr config(json_pack("{s:[{s:s,s:s,s:s},{s:s,s:s,s:s}]}", "registeredDevices", "token", token.c_str(),
                           "app_id", "a b", "platform", "ios", "token", "t2", "app_id", "c`d`", "platform", "android"));
  ASSERT_EQ(parseAll(json_dumps_dbg(config.get(), kJsonPrintFlags)), 1);
  EXPECT_EQ(sendPushMsg(text, "U;U"), 1);
  EXPECT_EQ(sendPushMsg("", "U;U"), 1) << "an empty message is sent like any other";
  waitIdle();
  EXPECT_EQ(senders_.calls(), (std::vector<SenderCall>{{"apnsnotify", {"a b", token, "U;U", text}},
                                                       {"gcmnotify", {"c`d`", "t2", text}},
                                                       {"apnsnotify", {"a b", token, "U;U", ""}},
                                                       {"gcmnotify", {"c`d`", "t2", ""}}}));
}

TEST_F(PushSend, PushesQueuedBehindASlowSenderRunInOrderOneAtATime) {
  ASSERT_EQ(parseAll(R"({"registeredDevices":[{"token":"t","app_id":"a","platform":"android"}]})"), 1);
  senders_.slow(true);
  for (const char* m : {"one", "two", "three"}) EXPECT_EQ(sendPushMsg(m, "U"), 1);
  EXPECT_TRUE(pushThreadRunningNow());
  waitIdle();
  EXPECT_EQ(senders_.calls(), (std::vector<SenderCall>{{"gcmnotify", {"a", "t", "one"}},
                                                       {"gcmnotify", {"a", "t", "two"}},
                                                       {"gcmnotify", {"a", "t", "three"}}}));
  EXPECT_FALSE(senders_.overlapped());
  // A later push starts a new thread.
  senders_.slow(false);
  EXPECT_EQ(sendPushMsg("four", "U"), 1);
  waitIdle();
  EXPECT_EQ(senders_.calls().size(), 4u);
}

TEST_F(PushSend, AHungSenderIsKilledAndTheNextPushStillGoes) {
  ASSERT_EQ(parseAll(R"({"registeredDevices":[{"token":"t","app_id":"a","platform":"ios"}]})"), 1);
  setPushSenderTimeout(std::chrono::milliseconds(300));
  senders_.hangNext();
  EXPECT_EQ(sendPushMsg("stuck", "U"), 1);
  EXPECT_EQ(sendPushMsg("after", "U"), 1);
  waitIdle();
  EXPECT_EQ(senders_.calls(), (std::vector<SenderCall>{{"apnsnotify", {"a", "t", "U", "stuck"}},
                                                       {"apnsnotify", {"a", "t", "U", "after"}}}));
}

TEST_F(PushSend, NothingToSendOrNoIdentity) {
  EXPECT_EQ(sendPushMsg("text", "U"), 0) << "no phone registered";
  EXPECT_FALSE(pushThreadRunningNow());
  ASSERT_EQ(parseAll(R"({"registeredDevices":[{"token":"t","app_id":"a","platform":"ios","email":"a@x"}]})"), 1);
  EXPECT_EQ(sendPushMsg("text", ""), -1);
  EXPECT_FALSE(pushThreadRunningNow());
  EXPECT_TRUE(records().empty());
  {
    std::lock_guard<std::mutex> lock(sysCmdList_mutex);
    EXPECT_TRUE(sysCmdListHead.empty());
  }
}

TEST_F(PushSend, MailIsQueuedWithItsValuesAsArguments) {
  sendMail("a@x", "p w'd", "hello; there");
  sendMail("", "pw", "ignored");
  sendMail("a@x", "", "ignored");
  EXPECT_FALSE(pushThreadRunningNow()) << "mail starts no thread";
  ASSERT_EQ(parseAll(R"({"registeredDevices":[{"token":"t","app_id":"a","platform":"android"}]})"), 1);
  EXPECT_EQ(sendPushMsg("m", "U"), 1);  // runs the queued mail first
  waitIdle();
  EXPECT_EQ(senders_.calls(), (std::vector<SenderCall>{{"mail", {"-u", "a@x", "-p", "p w'd", "-m", "hello; there"}},
                                                       {"gcmnotify", {"a", "t", "m"}}}));
}

TEST_F(PushSend, TheSenderTimeOutIsASettingOfWholeSeconds) {
  const std::string conf = root_.path() + "/etc/app.conf";
  ASSERT_TRUE(dravon::make_dirs(root_.path() + "/etc"));
  EXPECT_EQ(loadAppSettings().push_sender_timeout, 60) << "no settings file";
  struct {
    const char* line;
    int seconds;
  } cases[] = {{"push_sender_timeout=5", 5}, {"push_sender_timeout=0", 60},   {"push_sender_timeout=-3", 60},
               {"push_sender_timeout=5s", 60}, {"push_sender_timeout=", 60}, {"push_sender_timeout=86401", 60}};
  for (const auto& c : cases) {
    ASSERT_TRUE(dravon::write_file_atomic(conf, std::string("lan_interface=lo\n") + c.line + "\n"));
    AppSettings settings = loadAppSettings();
    EXPECT_EQ(settings.push_sender_timeout, c.seconds) << c.line;
    EXPECT_EQ(settings.lan_interface, "lo");
  }
}

TEST_F(PushSend, TheConfigurationLimitIsASettingWithinWhatTheBusCarries) {
  const std::string conf = root_.path() + "/etc/app.conf";
  ASSERT_TRUE(dravon::make_dirs(root_.path() + "/etc"));
  const size_t dflt = kConfigMaxBytesDefault;
  struct {
    std::string line;
    size_t bytes;
  } cases[] = {{"", dflt},
               {"config_max_bytes=65536", 65536},
               {"config_max_bytes=4096", 4096},
               {"config_max_bytes=4095", dflt},
               {"config_max_bytes=" + std::to_string(kBusTextMax), kBusTextMax},
               {"config_max_bytes=" + std::to_string(kBusTextMax + 1), dflt},
               {"config_max_bytes=1M", dflt},
               {"config_max_bytes=99999999999999999999", dflt}};
  for (const auto& c : cases) {
    ASSERT_TRUE(dravon::write_file_atomic(conf, c.line + "\n"));
    EXPECT_EQ(loadAppSettings().config_max_bytes, c.bytes) << c.line;
  }
}

}  // namespace
}  // namespace app::test
