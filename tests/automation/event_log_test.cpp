// The event log: entries built from what is known of the device, 200 kept with rising sequence
// numbers, copies handed back, the filter match, the "recent" text and the push record.
#include "engine/event_log.h"

#include "app/snapshot.h"
#include "dravonlog.h"
#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine_fixture.h"

namespace app::test {
namespace {

class EventLogTest : public EngineTest {
 protected:
  std::vector<uint32_t> sequences() {
    std::lock_guard<std::mutex> lock(eventLog_mutex);
    std::vector<uint32_t> out;
    for (const auto& e : eventLogListHead) out.push_back(e->sequence);
    return out;
  }
  // A snapshot of one device from "getdevice" JSON.
  Owned<GetDev> snapshot(const std::string& device) { return setGetDevice((R"({"device":[)" + device + "]}").c_str()); }
  JsonPtr recentJson() { return JsonPtr(json_loads(genRecentEvent().c_str(), 0, nullptr)); }
};

TEST_F(EventLogTest, KeepsTheNewest200WithRisingSequences) {
  Owned<EventLog> first = addEventLog(5002, 260, 1, std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(first);
  uint32_t s0 = first->sequence;
  Owned<EventLog> last;
  for (int i = 0; i < 200; ++i) last = addEventLog(5002, 260, 1, std::nullopt, nullptr, nullptr);
  std::vector<uint32_t> seq = sequences();
  ASSERT_EQ(seq.size(), 200u);
  EXPECT_EQ(seq.front(), s0 + 1) << "the 201st entry removed the first";
  EXPECT_EQ(seq.back(), s0 + 200);
  EXPECT_EQ(last->sequence, s0 + 200);
  EXPECT_EQ(first->eventCode, 5002) << "the caller's copy outlives the entry";
}

TEST_F(EventLogTest, EntriesTakeWhatIsKnownOfTheDevice) {
  sceneQueue.json_last_time = 123456;
  clock_.advance(std::chrono::microseconds(250999));
  Owned<GetDev> devs = snapshot(R"j({"uid":260,"battery":70,"code":"0101020D","channel":[
      {"chid":1,"name":"Lamp (2)","functype":23,"basicvalue":255,"Dim_ON_Value":99,"sensorvalue":5,"sensorunit":1,
       "meter":{"watt":7}},
      {"chid":2,"name":")j" + std::string(127, 'n') + R"j(","functype":11},
      {"chid":3,"name":")j" + std::string(126, 'n') + R"j(","functype":11}]})j");
  const GetDev_dev* dev = lookupGetDevDevice(devs.get(), 260);
  Owned<GetDev> odd = snapshot(R"({"uid":261,"code":"zz"})");
  struct {
    const GetDev_dev* device;
    int64_t chid;
    int64_t productCode, battery, funcType, basicValue;
    size_t funcNameLength;
    bool meter;
  } cases[] = {{dev, 1, 0x0101020D, 70, 23, 255, 4, true},
               {dev, 2, 0x0101020D, 70, 11, 0, 0, false},  // a name of 127 characters is not kept
               {dev, 3, 0x0101020D, 70, 11, 0, 126, false},
               {dev, 9, 0x0101020D, 70, 0, 0, 0, false},  // no such channel
               {lookupGetDevDevice(odd.get(), 261), 1, 4294967295, 0, 0, 0, 0, false},
               {nullptr, 1, 4294967295, 0, 0, 0, 0, false}};
  for (const auto& c : cases) {
    const GetDev_channel* ch = c.device ? lookupGetDevChannel(c.device, c.chid) : nullptr;
    Owned<EventLog> e = addEventLog(4001, 260, c.chid, std::string(R"({"a":1})"), c.device, ch);
    ASSERT_TRUE(e);
    SCOPED_TRACE(c.chid);
    EXPECT_EQ(e->productCode, c.productCode);
    EXPECT_EQ(e->battery, c.battery);
    EXPECT_EQ(e->funcType, c.funcType);
    EXPECT_EQ(e->basicValue, c.basicValue);
    EXPECT_EQ(e->funcName.size(), c.funcNameLength);
    EXPECT_EQ(e->meter != nullptr, c.meter);
    EXPECT_EQ(e->channelID, c.chid);
    EXPECT_EQ(e->timeStamp, kTestEpoch);
    EXPECT_EQ(e->timeStamp_ms, 250);
    EXPECT_EQ(e->Scene_schedule_time, 123456);
    EXPECT_EQ(e->payload, std::optional<std::string>(R"({"a":1})"));
  }
}

// A switch report carries no meter or colour record: that is no error (the log of every switched
// light held two error lines per report).
TEST_F(EventLogTest, ChannelsWithoutMeterOrColourLogNoError) {
  Owned<GetDev> devs = snapshot(R"({"uid":258,"code":"00010001","channel":[{"chid":0,"functype":23,"basicvalue":255},
      {"chid":1,"functype":22,"ctrltype":23,"meter":{"watt":7}}]})");
  const GetDev_dev* dev = lookupGetDevDevice(devs.get(), 258);
  ASSERT_TRUE(dev);
  ASSERT_EQ(dravon_log_write(3, "test", 0, "app", "mark\n"), 1);
  for (int64_t chid : {0, 1}) {
    Owned<EventLog> e = addEventLog(4001, 258, chid, std::nullopt, dev, lookupGetDevChannel(dev, chid));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->meter != nullptr, chid == 1);
  }
  addEventLog(5032, 256, 0, std::string("{}"), nullptr, nullptr);
  bool sawMark = false;
  for (int n = setLastLogNum(400); n > 0; --n) {
    DravonLog* log = dravon_log_driver_read();
    if (!log) break;
    if (sawMark) {
      EXPECT_LT(log->level, 6) << (log->funcName ? log->funcName : "") << ": " << (log->msg ? log->msg : "");
    }
    sawMark |= log->msg && std::string(log->msg) == "mark\n";
    freeDravonLog(log);
  }
  EXPECT_TRUE(sawMark) << "the log device was not read back";
}

TEST_F(EventLogTest, FirstFilterWhoseMembersAllMatch) {
  RecordList<EventFilter> filters;
  auto add = [&](int64_t uid, int64_t ch, int64_t code) {
    Owned<EventFilter> f = callocEventFilter();
    f->uid = uid;
    f->channel = ch;
    f->eventCode = code;
    return listAppend(std::move(f), filters);
  };
  EventFilter* device5 = add(5, -1, -1);
  EventFilter* tamper = add(-1, -1, 4001);
  EventFilter* exact = add(6, 2, 5002);
  struct {
    int64_t uid, ch, code;
    const EventFilter* expected;
  } cases[] = {{5, 1, 5002, device5}, {5, 3, 4001, device5},  // the first match wins
               {7, 1, 4001, tamper},  {6, 2, 5002, exact},
               {6, 3, 5002, nullptr}, {7, 1, 5002, nullptr}};
  for (const auto& c : cases) EXPECT_EQ(filterEvent(filters, c.uid, c.ch, c.code), c.expected) << c.uid << "/" << c.code;
}

TEST_F(EventLogTest, RecentTextCarriesTheNewestEntriesNewestFirst) {
  lan_mac.set("00:1D:C9:00:00:01");
  appContig_ts = 1700000000;
  std::vector<uint32_t> seq;
  for (int code : {5002, 5003, 5004}) seq.push_back(addEventLog(code, 260, 1, std::nullopt, nullptr, nullptr)->sequence);
  struct {
    uint32_t recent;
    std::vector<uint32_t> expected;
  } cases[] = {{0, {}}, {1, {seq[2]}}, {2, {seq[2], seq[1]}}, {9, {seq[2], seq[1], seq[0]}}};
  for (const auto& c : cases) {
    recentLogNum = c.recent;
    sunrise = 1;
    JsonPtr recent = recentJson();
    ASSERT_TRUE(recent);
    EXPECT_STREQ(json_string_value(json_object_get(recent.get(), "mac")), "00:1D:C9:00:00:01");
    EXPECT_EQ(json_integer_value(json_object_get(recent.get(), "send.dat_ts")), 1700000000);
    json_t* log = json_object_get(recent.get(), "eventLog");
    std::vector<uint32_t> got;
    for (size_t i = 0; i < json_array_size(log); ++i)
      got.push_back(static_cast<uint32_t>(json_integer_value(json_object_get(json_array_get(log, i), "sequence"))));
    EXPECT_EQ(got, c.expected) << c.recent;
    // A lower sequence after a higher one has the sun times sent again.
    EXPECT_EQ(sunrise.load(), c.expected.size() >= 2 ? 0 : 1) << c.recent;
  }
}

TEST_F(EventLogTest, LongPayloadsStayOutAndTheLogTextsFitOneBusMessage) {
  // The payload that grows most when printed: non-ASCII characters, each escaped as \uXXXX.
  std::string widest = R"({"m":")";
  while (widest.size() + 2 + 2 <= kEventPayloadMax) widest += "\xC3\xA9";
  widest += "\"}";
  ASSERT_LE(widest.size(), kEventPayloadMax);
  const std::string tooLong = "\"" + std::string(kEventPayloadMax - 1, 'x') + "\"";
  EXPECT_FALSE(addEventLog(5002, 260, 1, tooLong, nullptr, nullptr)->payload) << "left out";
  EXPECT_EQ(addEventLog(5002, 260, 1, widest, nullptr, nullptr)->payload, widest) << "kept";
  for (int i = 0; i < kEventLogMax; ++i) addEventLog(5002, 260, 1, widest, nullptr, nullptr);
  std::string bySeq;
  {
    std::lock_guard<std::mutex> lock(eventLog_mutex);
    bySeq = eventLogsToStrBySeq(eventLogListHead, 0);
  }
  EXPECT_NE(bySeq.find("\\u00E9"), std::string::npos);
  EXPECT_LE(bySeq.size(), kBusTextMax);
  recentLogNum = kEventLogMax;
  EXPECT_LE(genRecentEvent().size(), kBusTextMax);
}

TEST_F(EventLogTest, PushRecordsNeedAnEmailAddress) {
  RegDevice phone;
  phone.token = "t";
  addPushRecentEvent(&phone, std::string("Door open"), "UUID1");
  addPushRecentEvent(nullptr, std::string("Door open"), "UUID1");
  EXPECT_TRUE(sequences().empty());
  phone.email = "a@b.c";
  addPushRecentEvent(&phone, std::nullopt, "UUID1");
  EXPECT_TRUE(sequences().empty());
  addPushRecentEvent(&phone, std::string("Door open"), "UUID1");
  std::lock_guard<std::mutex> lock(eventLog_mutex);
  ASSERT_EQ(eventLogListHead.size(), 1u);
  const EventLog& e = *eventLogListHead.front();
  EXPECT_EQ(e.eventCode, 5032);
  EXPECT_EQ(e.uid, 256);
  EXPECT_EQ(e.channelID, 0);
  EXPECT_EQ(e.payload, std::optional<std::string>(R"({"email":"a@b.c","msg":"Door open","uuid":"UUID1"})"));
  JsonPtr printed = eventLogToJson(&e);
  EXPECT_FALSE(json_object_get(printed.get(), "uid")) << "a push record has no device keys";
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(printed.get(), "payload"), "msg")), "Door open");
}

}  // namespace
}  // namespace app::test
