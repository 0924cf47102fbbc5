// End to end: the programs dravon-sdk and app on a private bus, the controller daemon on the
// independent Z-Wave peer. A "switch" command to the peer's binary switch comes back as the node's
// report, goes out as "triggerAPP", lands in app's event log (read by sequence number through
// "jsongeteventbyseq") and is announced as "recent". A scene stored in app and run with "doscene"
// switches the light and sets the dimmer through app's tick. A macro on the dimmer switches the
// light on, pushes through a stand-in sender, is logged and announced, and switches it off again
// after its duration. Under faketime, a schedule switches the light on at its start minute and back
// at its end minute.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "dravon/dbus.h"
#include "dravon/fileio.h"
#include "dravon/nvram.h"
#include "gateway_env.h"
#include "process.h"
#include "push_standins.h"
#include "zwave_peer.h"

namespace {

using dravon::test::eventually;
using dravon::test::Process;
using namespace std::chrono_literals;

using JsonPtr = std::unique_ptr<json_t, void (*)(json_t*)>;
JsonPtr parse(const std::string& text) { return JsonPtr(json_loads(text.c_str(), 0, nullptr), json_decref); }

// The signals of the device-event and event-log interfaces as a listener on the bus sees them.
class SignalLog {
 public:
  struct Report {
    uint16_t eventCode, gid, channel;
  };

  SignalLog() : conn_(dravon::dbus::Connection::open_system()) {
    conn_->add_match("type='signal',interface='com.DravonTech.signal.event',member='triggerAPP'");
    conn_->add_match("type='signal',interface='com.DravonTech.signal.eventLog',member='recent'");
    conn_->add_match("type='signal',interface='com.DravonTech.signal.eventLog',member='MacroEvent'");
  }
  // Takes what has arrived.
  void pump() {
    dbus_connection_read_write(conn_->raw(), 10);
    while (DBusMessage* m = dbus_connection_pop_message(conn_->raw())) {
      dravon::dbus::Message msg(m);
      uint16_t code = 0, gid = 0, channel = 0, length = 0;
      std::string text;
      if (dbus_message_is_signal(m, "com.DravonTech.signal.event", "triggerAPP") &&
          dravon::dbus::read_args(m, code, gid, channel, length, text))
        reports.push_back({code, gid, channel});
      else if (dbus_message_is_signal(m, "com.DravonTech.signal.eventLog", "recent") && dravon::dbus::read_args(m, text))
        recent.push_back(text);
      else if (dbus_message_is_signal(m, "com.DravonTech.signal.eventLog", "MacroEvent") &&
               dravon::dbus::read_args(m, text))
        macroEvents.push_back(text);
    }
  }

  std::vector<Report> reports;
  std::vector<std::string> recent;
  std::vector<std::string> macroEvents;

 private:
  std::unique_ptr<dravon::dbus::Connection> conn_;
};

class AppWithController : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = env_.root().path();
    ASSERT_TRUE(dravon::make_dirs(root + "/var") && dravon::make_dirs(root + "/mnt/DravonData"));
    ASSERT_TRUE(dravon::write_file_atomic(root + "/etc/app.conf", "lan_interface=lo\n"));
    const std::string out = root + "/var/peer.out";
    ASSERT_TRUE(peer_.start(root + "/dev/ttyACM0", out, dravon::test::zwave_peer_network()))
        << dravon::read_file(out).value_or("");
  }

  // The controller daemon's reply to a JSON command, or empty.
  std::string command(const std::string& text) {
    dravon::dbus::Message reply = dravon::dbus::call_method(env_.client(), "com.dravon-tech.www.sdk", "/com/DravonTech/sdk",
                                                            "com.DravonTech.json.command", "command", 10000, text);
    std::string out;
    return reply && dravon::dbus::read_args(reply.get(), out) ? out : "";
  }
  // The entries of app's event log from sequence number `seq` on.
  JsonPtr eventLog(int seq) {
    dravon::dbus::Message reply =
        dravon::dbus::call_method(env_.client(), "com.dravon-tech.www.app", "/com/DravonTech/test", "com.DravonTech.app",
                                  "jsongeteventbyseq", 3000, std::to_string(seq));
    std::string text;
    if (!reply || !dravon::dbus::read_args(reply.get(), text)) return JsonPtr(nullptr, json_decref);
    return parse(text);
  }

  dravon::test::GatewayEnv env_;
  dravon::test::ZWavePeerLink peer_;
};

// The first event-log entry of `log` with `eventCode` for `uid`, or null.
json_t* entryOf(json_t* log, json_int_t eventCode, json_int_t uid) {
  size_t i;
  json_t* entry;
  json_array_foreach(json_object_get(log, "eventLog"), i, entry) {
    if (json_integer_value(json_object_get(entry, "eventCode")) == eventCode &&
        json_integer_value(json_object_get(entry, "uid")) == uid)
      return entry;
  }
  return nullptr;
}

TEST_F(AppWithController, SwitchedLightReachesTheEventLogAndTheRecentSignal) {
  SignalLog signals;
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  // The interview types node 2 (uid 258) as a wall switch.
  ASSERT_TRUE(eventually(
      [&] { return command(R"({"control":{"cmd":"getdevice","uid":258}})").find(R"("functype":22)") != std::string::npos; },
      40s));
  Process app = Process::start({APP_PROGRAM});
  ASSERT_TRUE(env_.wait_for_name("com.dravon-tech.www.app"));

  // The daemon takes events once its queue runs, the last step of its start: the light is switched
  // until its report reaches the event log.
  JsonPtr log(nullptr, json_decref);
  const bool logged = eventually(
      [&] {
        EXPECT_EQ(command(R"({"control":{"cmd":"switch","uid":258,"chid":0,"val":255}})"),
                  R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258}})");
        return eventually(
            [&] {
              log = eventLog(0);
              return log && entryOf(log.get(), 5002, 258);
            },
            2s);
      },
      20s);
  ASSERT_TRUE(logged);

  json_t* entry = entryOf(log.get(), 5002, 258);
  EXPECT_EQ(json_integer_value(json_object_get(entry, "channelID")), 0);
  EXPECT_EQ(json_integer_value(json_object_get(entry, "productCode")), 0x01010106);  // from the device's "code"
  EXPECT_STREQ(json_string_value(json_object_get(entry, "funcName")), "Wall Switch ");
  EXPECT_EQ(json_integer_value(json_object_get(entry, "basicValue")), 255);
  EXPECT_EQ(json_integer_value(json_object_get(entry, "funcType")), 22);
  const json_int_t seq = json_integer_value(json_object_get(entry, "sequence"));
  EXPECT_GE(seq, 1);

  // The report went out as "triggerAPP", and the entry was announced as "recent".
  EXPECT_TRUE(eventually([&] {
    signals.pump();
    bool report = false, recent = false;
    for (const auto& r : signals.reports) report |= r.eventCode == 5002 && r.gid == 258 && r.channel == 0;
    for (const auto& t : signals.recent) {
      JsonPtr announced = parse(t);
      recent |= announced && entryOf(announced.get(), 5002, 258) != nullptr;
    }
    return report && recent;
  }));

  // Off again: read from the next sequence number on, the log holds the new report only.
  EXPECT_EQ(command(R"({"control":{"cmd":"switch","uid":258,"chid":0,"val":0}})"),
            R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":258}})");
  ASSERT_TRUE(eventually([&] {
    log = eventLog(static_cast<int>(seq) + 1);
    return log && entryOf(log.get(), 5002, 258);
  }));
  EXPECT_EQ(json_integer_value(json_object_get(entryOf(log.get(), 5002, 258), "basicValue")), 0);
  size_t i;
  json_t* later;
  json_array_foreach(json_object_get(log.get(), "eventLog"), i, later) {
    EXPECT_GT(json_integer_value(json_object_get(later, "sequence")), seq);
  }

  app.stop();
  sdk.stop();
}

std::string printed(json_t* json) {
  std::unique_ptr<char, void (*)(void*)> text(json ? json_dumps(json, JSON_COMPACT) : nullptr, free);
  return text ? text.get() : "(none)";
}

// The device object of a "getdevice" reply for `uid`, or null.
json_t* deviceOf(json_t* reply, json_int_t uid) {
  size_t i;
  json_t* device;
  json_array_foreach(json_object_get(reply, "device"), i, device) {
    if (json_integer_value(json_object_get(device, "uid")) == uid) return device;
  }
  return nullptr;
}

// A member of the base channel of `uid` as the controller daemon reports it, or -1.
json_int_t baseChannelValue(json_t* reply, json_int_t uid, const char* key) {
  json_t* base = json_array_get(json_object_get(deviceOf(reply, uid), "channel"), 0);
  return base ? json_integer_value(json_object_get(base, key)) : -1;
}

TEST_F(AppWithController, SceneSwitchesTheLightAndSetsTheDimmer) {
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  // The interview types node 2 (uid 258) as a wall switch and node 3 (uid 259) as a dimmer.
  ASSERT_TRUE(eventually(
      [&] {
        JsonPtr all = parse(command(R"({"control":{"cmd":"getdevice","uid":256}})"));
        return all && baseChannelValue(all.get(), 258, "functype") == 22 &&
               baseChannelValue(all.get(), 259, "functype") == 24;
      },
      40s));
  Process app = Process::start({APP_PROGRAM});
  ASSERT_TRUE(env_.wait_for_name("com.dravon-tech.www.app"));

  // Start-up ends with event 100 (through the method "event"); until it has been handled,
  // "jsonsetall" is refused with 0. Events reach the queue once it runs, the last step of app's
  // start, so the event is sent until the scene is stored.
  const std::string scene = R"({"scenes":[{"title":"Evening","comps":[
      {"target":{"dev":258,"if":0,"ch":0},"value":255},{"target":{"dev":259,"if":0,"ch":0},"value":40}]}]})";
  auto call = [&](const char* iface, const char* member, auto... args) {
    return dravon::dbus::call_method(env_.client(), "com.dravon-tech.www.app", "/com/DravonTech/test", iface, member,
                                     3000, args...);
  };
  ASSERT_TRUE(eventually(
      [&] {
        call("com.DravonTech.zwave.event", "event", uint16_t{100}, uint16_t{0}, uint16_t{0});
        dravon::dbus::Message reply = call("com.DravonTech.app", "jsonsetall", scene);
        int32_t stored = 0;
        return reply && dravon::dbus::read_args(reply.get(), stored) && stored == 1;
      },
      20s));

  dravon::dbus::Message ran = call("com.DravonTech.app", "doscene", std::string("Evening"));
  std::string title;
  ASSERT_TRUE(ran && dravon::dbus::read_args(ran.get(), title));
  EXPECT_EQ(title, "Evening");

  // Both nodes report their new state: the controller holds it, and app's event log has it.
  JsonPtr all(nullptr, json_decref);
  EXPECT_TRUE(eventually(
      [&] {
        all = parse(command(R"({"control":{"cmd":"getdevice","uid":256}})"));
        return all && baseChannelValue(all.get(), 258, "basicvalue") == 255 &&
               baseChannelValue(all.get(), 259, "basicvalue") == 40;
      },
      20s))
      << printed(all.get());
  JsonPtr log(nullptr, json_decref);
  EXPECT_TRUE(eventually([&] {
    log = eventLog(0);
    json_t* light = log ? entryOf(log.get(), 5002, 258) : nullptr;
    json_t* dimmer = log ? entryOf(log.get(), 5002, 259) : nullptr;
    return light && dimmer && json_integer_value(json_object_get(light, "basicValue")) == 255 &&
           json_integer_value(json_object_get(dimmer, "basicValue")) == 40;
  }));

  app.stop();
  sdk.stop();
}

TEST_F(AppWithController, DimmerFiresAMacroThatSwitchesThePlugForItsDuration) {
  app::test::PushStandIns senders;
  ASSERT_EQ(nvram_bufset(1, "UUID", "GW-UUID-1"), 0);
  SignalLog signals;
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  ASSERT_TRUE(eventually(
      [&] {
        JsonPtr all = parse(command(R"({"control":{"cmd":"getdevice","uid":256}})"));
        return all && baseChannelValue(all.get(), 258, "functype") == 22 &&
               baseChannelValue(all.get(), 259, "functype") == 24 && baseChannelValue(all.get(), 258, "basicvalue") == 0;
      },
      40s));
  Process app = Process::start({APP_PROGRAM});
  ASSERT_TRUE(env_.wait_for_name("com.dravon-tech.www.app"));

  // Node 2 (a metering switch) cannot trigger a macro by its own reports, so the trigger is the
  // dimmer (node 3).
  const std::string config = R"({"macros":[{"title":"Dimmer on","enabled":1,"duration":5,"duration_type":1,
      "enabled_notifications":["pns"],"triggers":[{"target":{"dev":259,"if":0,"ch":0},"op":">","threshold":0}],
      "scene":{"title":"Plug on","comps":[{"target":{"dev":258,"if":0,"ch":0},"value":255}]}}],
    "registeredDevices":[{"token":"tok-1","app_id":"app.one","platform":"android"}]})";
  auto call = [&](const char* iface, const char* member, auto... args) {
    return dravon::dbus::call_method(env_.client(), "com.dravon-tech.www.app", "/com/DravonTech/test", iface, member,
                                     3000, args...);
  };
  ASSERT_TRUE(eventually(
      [&] {
        call("com.DravonTech.zwave.event", "event", uint16_t{100}, uint16_t{0}, uint16_t{0});
        dravon::dbus::Message reply = call("com.DravonTech.app", "jsonsetall", config);
        int32_t stored = 0;
        return reply && dravon::dbus::read_args(reply.get(), stored) && stored == 1;
      },
      20s));

  EXPECT_EQ(command(R"({"control":{"cmd":"switch","uid":259,"chid":0,"val":40}})"),
            R"({"control":{"cmd":"switch","respcode":100,"respmsg":"OK","uid":259}})");
  auto plug = [&] {
    JsonPtr all = parse(command(R"({"control":{"cmd":"getdevice","uid":258}})"));
    return all ? baseChannelValue(all.get(), 258, "basicvalue") : -1;
  };
  ASSERT_TRUE(eventually([&] { return plug() == 255; }, 20s)) << "the macro's scene switches node 2 on";
  const auto on = std::chrono::steady_clock::now();

  ASSERT_TRUE(eventually([&] { return senders.calls().size() == 1; }, 10s));
  const app::test::SenderCall push = senders.calls()[0];
  EXPECT_EQ(push.program, "gcmnotify");
  ASSERT_EQ(push.args.size(), 3u);
  EXPECT_EQ(push.args[0], "app.one");
  EXPECT_EQ(push.args[1], "tok-1");
  EXPECT_NE(push.args[2].find(" was triggered => "), std::string::npos) << push.args[2];

  dravon::dbus::Message reply = call("com.DravonTech.app", "jsongetmacroeventbyseq", std::string("0"));
  std::string text;
  ASSERT_TRUE(reply && dravon::dbus::read_args(reply.get(), text));
  JsonPtr macroLog = parse(text);
  json_t* entries = json_object_get(macroLog.get(), "macroEventLog");
  ASSERT_EQ(json_array_size(entries), 1u) << text;
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(entries, 0), "name")), "Dimmer on");
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(entries, 0), "scene")), "Plug on");

  ASSERT_TRUE(eventually([&] { return plug() == 0; }, 20s)) << "restored to 0 after the macro's duration";
  EXPECT_GE(std::chrono::steady_clock::now() - on, 3s) << "not before the duration";
  EXPECT_TRUE(eventually([&] {
    signals.pump();
    return !signals.macroEvents.empty();
  }));
  signals.pump();
  ASSERT_EQ(signals.macroEvents.size(), 1u);
  JsonPtr announced = parse(signals.macroEvents[0]);
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(announced.get(), "EventMacro"), "name")), "Dimmer on");
  EXPECT_EQ(senders.calls().size(), 1u) << "one push for one run";

  app.stop();
  sdk.stop();
}

// The program faketime runs as its child, killed when the guard goes (faketime does not pass
// signals on).
struct FaketimeChild {
  explicit FaketimeChild(Process& wrapper) : wrapper_(wrapper) {}
  ~FaketimeChild() { stop(); }
  pid_t pid() {
    std::ifstream children("/proc/" + std::to_string(wrapper_.pid()) + "/task/" + std::to_string(wrapper_.pid()) + "/children");
    pid_t child = 0;
    return children >> child ? child : 0;
  }
  void stop() {
    if (pid_t child = pid()) ::kill(child, SIGTERM);
    wrapper_.stop();
  }
  Process& wrapper_;
};

TEST_F(AppWithController, ScheduleUnderFaketimeSwitchesTheLightOnAtItsStartAndBackAtItsEnd) {
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  auto light = [&] {
    JsonPtr all = parse(command(R"({"control":{"cmd":"getdevice","uid":258}})"));
    return all ? baseChannelValue(all.get(), 258, "basicvalue") : -1;
  };
  ASSERT_TRUE(eventually(
      [&] {
        JsonPtr all = parse(command(R"({"control":{"cmd":"getdevice","uid":256}})"));
        return all && baseChannelValue(all.get(), 258, "functype") == 22;
      },
      40s));
  ASSERT_EQ(light(), 0);

  // The configuration app loads at start (framed: length of text and NUL, little-endian first).
  const std::string config = R"({"schedules":[{"title":"Morning","enabled":1,"weekdays":127,"start_hour":8,)"
                             R"("start_minute":0,"end_hour":8,"end_minute":1,"macro":{"title":"Light on","scene":)"
                             R"({"title":"On","comps":[{"target":{"dev":258,"if":0,"ch":0},"value":255}]}}}]})";
  const uint32_t length = static_cast<uint32_t>(config.size() + 1);
  std::string framed = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
                        static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24)};
  ASSERT_TRUE(dravon::write_file_atomic(env_.root().path() + "/mnt/DravonData/appSetup.json",
                                        framed + config + std::string(1, '\0')));

  // 2024-01-15 is a Monday; D-Bus time-outs stay on the real monotonic clock.
  Process wrapper = Process::start({"faketime", "-m", "--exclude-monotonic", "2024-01-15 07:59:30", APP_PROGRAM},
                                   {"TZ=JST-9"});
  FaketimeChild app(wrapper);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(env_.wait_for_name("com.dravon-tech.www.app"));

  ASSERT_TRUE(eventually([&] { return light() == 255; }, 60s)) << "on at 08:00";
  const auto on = std::chrono::steady_clock::now();
  EXPECT_GE(on - start, 28s) << "not before 08:00";
  EXPECT_LE(on - start, 40s);
  ASSERT_TRUE(eventually([&] { return light() == 0; }, 90s)) << "back at 08:01";
  const auto off = std::chrono::steady_clock::now();
  EXPECT_GE(off - on, 50s);
  EXPECT_LE(off - on, 70s);

  app.stop();
  sdk.stop();
}

}  // namespace
