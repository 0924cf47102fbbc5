// The printed configuration text and the event-log texts: exact bytes where the daemon's peers
// compare them, and the rules for optional keys.
#include "app/snapshot.h"
#include "dravon/clock.h"
#include "store_fixture.h"

namespace app::test {
namespace {

TEST_F(StoreTest, EmptyConfigurationPrintsItsFixedText) {
  EXPECT_EQ(getAllAppConfigText(),
            R"({"alarm":{"duration":3,"enabled":0,"siren_type":1,"trigger_duration":3},"cameras":[],"eventFilter":[],)"
            R"("macros":[],"registeredDevices":[],"rooms":[],"scenes":[],"schedules":[],"targetNames":{}})");
}

TEST_F(StoreTest, RecordsPrintWithSortedKeys) {
  parseAll(R"({"macros":[{"title":"M","priority":2,"enabled_notifications":["push"],"triggers":[)"
           R"({"target":{"dev":2,"if":0,"ch":1},"op":">","field":"temp","threshold":30,"dataunit":1,"duration":5}]}],)"
           R"("eventFilter":[{"uid":5,"eventCode":4001}],"rooms":[{"title":"R\u00e9","camera_password":"pw"}]})");
  EXPECT_EQ(configSection("macros"),
            R"([{"duration":0,"duration_type":0,"enabled":0,"enabled_notifications":["push"],"icon_name":"",)"
            R"("invisible":0,"priority":2,"title":"M","triggers":[{"dataunit":1,"duration":5,"field":"temp","op":">",)"
            R"("target":{"ch":1,"dev":2,"if":0},"threshold":30}],"user_notification_message":""}])");
  EXPECT_EQ(configSection("eventFilter"), R"([{"eventCode":4001,"uid":5}])");
  EXPECT_EQ(configSection("rooms"),
            R"([{"camera":"","camera_password":"pw","extra_camera":[],"icon":"","icon_name":"","targets":[],)"
            R"("title":"R\u00E9"}])");
}

TEST_F(StoreTest, PrintedConfigurationMergesBackToItself) {
  parseAll(R"({"targetNames":{"1.2.3":"Lamp"},"cameras":[{"uid":"c","display":"d","password":"p"}],
    "macros":[{"title":"M","enabled":1,"invisible":1,"priority":3,"duration":4,"duration_type":1,
      "user_notification_message":"hi","icon_name":"i","enabled_notifications":["a","b"],
      "scene":{"title":"in","icon":"x","ID":7,"comps":[{"target":{"dev":2,"if":0,"ch":1},"value":3}],"buildinSiren":{"siren_type":2}},
      "triggers":[{"target":{"dev":2,"if":1,"ch":1},"op":"=","field":"f","threshold":-1,"dataunit":2,"duration":1}]}],
    "scenes":[{"title":"S","invisible":1,"ID":3,"icon_name":"a","icon":"b","comps":[{"target":{"dev":512,"if":0,"ch":0},"value":5}]}],
    "schedules":[{"title":"W","macro":"M","enabled":1,"weekdays":127,"start_hour":7,"end_hour":8,"repeat_type":1},
                 {"title":"X","macro":{"title":"own","scene":"S"}}],
    "rooms":[{"title":"R","camera":"c","targets":[{"dev":2,"if":0,"ch":1}],"extra_camera":[{"camera":"e","camera_password":"q"}]}],
    "eventFilter":[{"uid":1,"channel":2,"eventCode":3},{}],
    "registeredDevices":[{"token":"t","platform":"ios","app_id":"a","disable_notifications":1,"update_ts":9}],
    "alarm":{"duration":5,"enabled":1,"siren_type":2,"trigger_duration":4}})");
  std::string first = getAllAppConfigText();
  emptyAllLists();
  EXPECT_EQ(parseAll(first), 1);
  EXPECT_EQ(getAllAppConfigText(), first);
}

TEST_F(StoreTest, OptionalKeysFollowTheRecord) {
  Owned<Macro> macro = callocMacro();
  macro->title = "both";
  macro->sceneName = "S";
  macro->scene = callocScene();
  listAppend(std::move(macro), macrosListHead);
  listAppend(callocMacro(), macrosListHead);
  Owned<Scene> scene = callocScene();
  scene->title = "\xff";  // not UTF-8: jansson refuses it and the key is left out
  listAppend(std::move(scene), scenesListHead);
  listAppend(callocSchedule(), schedulesListHead);
  EXPECT_TRUE(sectionHolds("macros", R"([{"scene":"S"},{"scene":null,"triggers":null,"enabled_notifications":[]}])"));
  EXPECT_TRUE(sectionHolds("scenes", R"([{"title":null,"comps":[],"buildinSiren":null}])"));
  EXPECT_TRUE(sectionHolds("schedules", R"([{"macro":null,"invisible":0}])"));
  std::lock_guard<std::mutex> lock(macroList_mutex);
  EXPECT_EQ(json_dumps_dbg(macrosTitleToJson(macrosListHead).get(), kJsonPrintFlags), R"(["both",""])");
}

class EventLogText : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    dravon::Clock::install(&clock_);
  }
  void TearDown() override {
    dravon::Clock::install(nullptr);
    StoreTest::TearDown();
  }
  EventLog& add(uint32_t sequence, int64_t code = 4001) {
    Owned<EventLog> e = callocEventLog();
    e->sequence = sequence;
    e->eventCode = code;
    return *listAppend(std::move(e), eventLogListHead);
  }
  JsonPtr text(int sequence) {
    return JsonPtr(json_loads(eventLogsToStrBySeq(eventLogListHead, sequence).c_str(), 0, nullptr));
  }
  static constexpr int64_t k2020 = 1577836800;
  dravon::ManualClock clock_{std::chrono::system_clock::from_time_t(k2020)};
};

TEST_F(EventLogText, SelectsEntriesFromTheSequenceWithTheStatusValues) {
  for (uint32_t s : {1u, 2u, 3u}) add(s);
  engine_.engineStatus = {0xFFFFFFFFu, 1, 2, 3, 4, 5, 6, "00:11:22:33:44:55"};
  engine_.nvram = {{"jsongetuserdata_number", "1577836801"}, {"jsonsetall_number", "1577836900"}};
  EXPECT_EQ(eventLogsToStrBySeq(eventLogListHead, 4),
            R"({"Now_timeStamp":1577836800,"checkbox":4294967295,"deoscene_n_run":3,"eventLog":[],"gateway_app_star":6,)"
            R"("san":1577836900,"scene_device_number_total":5,"scene_device_success_number":4,)"
            R"("scene_exec_check_enable":1,"scene_success":2,"send.dat_ts":1577836900,"udn":1577836801})");
  EXPECT_EQ(json_array_size(json_object_get(text(0).get(), "eventLog")), 3u);
  EXPECT_EQ(json_array_size(json_object_get(text(2).get(), "eventLog")), 2u);
}

TEST_F(EventLogText, ConfigurationTimeStamp) {
  struct {
    int64_t stored;
    const char* san;  // nullptr: the platform does not answer
    const char* udn;
    int64_t now;
    int64_t expected;
  } cases[] = {{0, "0", "0", k2020, k2020},
               {100, "200", "300", k2020, 200},
               {100, nullptr, nullptr, k2020, 200},  // the values read before are kept
               {250, "200", "300", k2020, 300},
               {k2020, "200", "300", k2020, k2020},
               {5000, "42", "7", 1000, 42}};  // the clock was never set
  for (const auto& c : cases) {
    appContig_ts = c.stored;
    engine_.nvram.clear();
    if (c.san) engine_.nvram["jsonsetall_number"] = c.san;
    if (c.udn) engine_.nvram["jsongetuserdata_number"] = c.udn;
    clock_.advance(std::chrono::seconds(c.now) - std::chrono::duration_cast<std::chrono::seconds>(
                                                     clock_.wall().time_since_epoch()));
    JsonPtr t = text(0);
    EXPECT_EQ(json_integer_value(json_object_get(t.get(), "send.dat_ts")), c.expected) << c.stored;
    EXPECT_EQ(json_object_get(t.get(), "san") != nullptr, c.san != nullptr);
  }
}

TEST_F(EventLogText, EntryKeys) {
  // "comp_value" shows the colours of the last snapshot, not values kept with the entry.
  setGetDevice(R"({"device":[{"channel":[{"switch_color":{"comp_value":[{"comp_id":4,"value":200}]}}]}]})");
  EventLog& device = add(1);
  device.funcName = "Lamp";
  device.meter = callocGetDev_channel_meter();
  device.meter->watt = 60;
  device.switch_color = callocGetDev_channel_switch_color();
  device.switch_color->comp_mask1 = 3;
  device.payload = "not json";
  EventLog& sent = add(2, 5032);
  sent.funcName = "hidden";
  sent.uid = 9;
  sent.payload = R"({"msg":"hi"})";
  JsonPtr t = text(0);
  json_t* entries = json_object_get(t.get(), "eventLog");
  EXPECT_TRUE(holds(JsonPtr(json_loads(R"({"funcName":"Lamp","meter":{"watt":60},"payload":null,
      "switch_color":{"comp_mask1":3,"comp_value":[{"comp_id":4,"value":200},{"comp_id":0,"value":0},{},{},{}]}})", 0, nullptr)).get(),
                    json_array_get(entries, 0)));
  EXPECT_EQ(json_dumps_dbg(json_array_get(entries, 1), kJsonPrintFlags),
            R"({"Scene_schedule_time":0,"eventCode":5032,"payload":{"msg":"hi"},"sequence":2,"timeStamp":0,"timeStamp_ms":0})");
}

TEST_F(EventLogText, DroppingSequenceHasTheSunTimesSentAgain) {
  for (uint32_t s : {7u, 8u, 2u, 3u}) add(s);
  text(0);
  EXPECT_EQ(engine_.sunTimesCleared, 1);
}

TEST_F(StoreTest, MacroEventLogText) {
  for (int64_t s : {-1, 1, 2}) {
    Owned<MacroEventLog> e = callocMacroEventLog();
    e->sequence = s;
    e->name = "M";
    e->scene = "S";
    listAppend(std::move(e), macroEventLogListHead);
  }
  engine_.engineStatus.lan_mac = "aa:bb";
  EXPECT_EQ(macroEventLogsToStrBySeq(macroEventLogListHead, 2),
            R"({"mac":"aa:bb","macroEventLog":[{"name":"M","scene":"S","sequence":2,"timeStamp":0}]})");
  EXPECT_EQ(macroEventLogsToStrBySeq(macroEventLogListHead, -5).find("-1"), std::string::npos);
}

}  // namespace
}  // namespace app::test
