// Lookups, timed commands, priorities, deep copies and the configuration reset.
#include "app/snapshot.h"
#include "store_fixture.h"

namespace app::test {
namespace {

Macro* addMacro(RecordList<Macro>& list, const char* title, int64_t priority, int64_t triggerDev = -1) {
  Owned<Macro> m = callocMacro();
  m->title = title;
  m->priority = priority;
  if (triggerDev >= 0) {
    Owned<Trigger> t = callocTrigger();
    t->dev = triggerDev;
    listAppend(std::move(t), m->triggers);
  }
  return listAppend(std::move(m), list);
}

TEST_F(StoreTest, MacroThreadLookupsFindFirstAndLast) {
  RecordList<TriggerThrData> threads;
  TriggerThrData* byTitle[3];
  for (int i = 0; i < 3; ++i) {
    Owned<TriggerThrData> d = callocTriggerThrData();
    d->macro = callocMacro();
    d->macro->title = i == 1 ? "other" : "M";
    byTitle[i] = listAppend(std::move(d), threads);
  }
  EXPECT_EQ(searchMacroInTriggerThrList(threads, "M"), byTitle[0]);
  EXPECT_EQ(searchLastMacroInTriggerThrList(threads, "M"), byTitle[2]);
  EXPECT_EQ(countDoSceneThdListItems(threads, "M"), 2);
  EXPECT_EQ(searchMacroInTriggerThrList(threads, "none"), nullptr);
}

TEST_F(StoreTest, EventFilterLookup) {
  RecordList<EventFilter> filters;
  auto add = [&](int64_t uid, int64_t ch, int64_t code) {
    Owned<EventFilter> f = callocEventFilter();
    *f = {uid, ch, code};
    return listAppend(std::move(f), filters);
  };
  EventFilter* older = add(5, -1, -1);
  EventFilter* other = add(6, 2, 4001);
  EventFilter* newer = add(5, -1, -1);
  struct {
    int64_t uid, ch, code;
    EventFilter* expected;
  } cases[] = {{5, -1, -1, newer}, {5, 2, -1, nullptr}, {-1, -1, -1, nullptr},
               {6, 2, 4001, other}, {6, 2, 4002, nullptr}, {6, -2, 4001, nullptr}};
  for (const auto& c : cases)
    EXPECT_EQ(searchEventFliter(filters, c.uid, c.ch, c.code), c.expected) << c.uid << "," << c.ch << "," << c.code;
  (void)older;
}

TEST_F(StoreTest, DueTimedCommands) {
  struct {
    std::vector<uint32_t> timers;
    uint32_t now;
    int64_t lateness;
    int64_t taken;  // -1: none is due
  } cases[] = {{{1000}, 1095, 95, -1},
               {{1000}, 1096, 95, 1000},
               {{2000, 1000}, 1500, 95, 1000},   // a later command does not stop the walk
               {{1000}, 995, -10, -1},           // an early tick takes nothing before its time
               {{1000}, 1000, -10, 1000},
               {{999999950}, 40, -10, 999999950},  // the clock wrapped since
               {{40}, 999999950, -10, -1},         // due after the wrap: not yet
               {{999999990}, 5, 1000, -1}};        // after a pause only what is overdue by more
  for (const auto& c : cases) {
    RecordList<TARGET_Comp> list;
    for (uint32_t t : c.timers) {
      Owned<TARGET_Comp> comp = callocTARGET_Comp();
      comp->timer = t;
      listAppend(std::move(comp), list);
    }
    Owned<TARGET_Comp> due = searchanddelTargetComp(c.now, c.lateness, list);
    EXPECT_EQ(due ? static_cast<int64_t>(due->timer) : -1, c.taken) << c.now;
    EXPECT_EQ(list.size(), c.timers.size() - (due ? 1 : 0));
  }
}

TEST_F(StoreTest, Priorities) {
  RecordList<Macro> macros;
  EXPECT_EQ(findMaxPriorityFromMacros(macros), -1);
  EXPECT_EQ(keepMaxPriority(macros, 7), nullptr);
  addMacro(macros, "neg", -4);
  EXPECT_EQ(findMaxPriorityFromMacros(macros), 0);
  addMacro(macros, "low on 7", 1, 7);
  addMacro(macros, "top", 5);
  addMacro(macros, "low on 8", 2, 8);
  EXPECT_EQ(findMaxPriorityFromMacros(macros), 5);
  EXPECT_EQ(findDevFromTriggers(macros.back()->triggers, 8), 1);
  ASSERT_EQ(keepMaxPriority(macros, 7), &macros);
  std::vector<std::string> left;
  for (const auto& m : macros) left.push_back(m->title);
  EXPECT_EQ(left, (std::vector<std::string>{"neg", "top", "low on 8"}));
}

TEST_F(StoreTest, RoomLookupIgnoresTheInterface) {
  parseAll(R"({"rooms":[{"title":"A","targets":[{"dev":3,"if":0,"ch":1}]},{"title":"B","targets":[{"dev":2,"if":5,"ch":1}]}]})");
  std::lock_guard<std::mutex> lock(roomsList_mutex);
  Room* room = searchDevInRooms(roomsListHead, 2, 1);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->title, "B");
  EXPECT_EQ(searchDevInRooms(roomsListHead, 2, 2), nullptr);
}

TEST_F(StoreTest, CopiesShareNothing) {
  parseAll(R"({"macros":[{"title":"M","invisible":1,"priority":2,"enabled_notifications":["a",null,"c"],
    "scene":{"title":"S","ID":9,"invisible":1,"buildinSiren":{"siren_type":3},"comps":[
      {"target":{"dev":1},"value":1},{"target":{"dev":2},"value":2},{"target":{"dev":3},"value":3},
      {"target":{"dev":4},"value":4},{"target":{"dev":5},"value":5}]},
    "triggers":[{"target":{"dev":1},"op":">","dataunit":2,"threshold":4}]}]})");
  std::lock_guard<std::mutex> lock(macroList_mutex);
  const Macro& src = *macrosListHead.front();
  Owned<Macro> copy = copyMacro(&src);
  ASSERT_TRUE(copy && copy->scene);
  EXPECT_EQ(copy->invisible, 0);
  EXPECT_EQ(copy->priority, 2);
  EXPECT_EQ(copy->enabled_notifications, src.enabled_notifications);
  EXPECT_EQ(copy->scene->ID, 0);
  EXPECT_EQ(copy->scene->invisible, 0);
  ASSERT_TRUE(copy->scene->buildinSiren);
  EXPECT_NE(copy->scene->buildinSiren.get(), src.scene->buildinSiren.get());
  EXPECT_EQ(copy->scene->buildinSiren->siren_type, 3);
  std::vector<int64_t> values;
  auto s = src.scene->comps.begin();
  for (const auto& c : copy->scene->comps) {
    EXPECT_NE(c.get(), (s++)->get());
    values.push_back(c->value);
  }
  EXPECT_EQ(values, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(copy->triggers.size(), 1u);
  EXPECT_EQ(copy->triggers.front()->dataunit, 0);
  EXPECT_EQ(copy->triggers.front()->threshold, 4);
  EXPECT_EQ(copyScene(nullptr), nullptr);
}

TEST_F(StoreTest, DeviceCopiesKeepTheReadings) {
  Owned<GetDev> snapshot = setGetDevice(R"({"device":[{"uid":7,"code":"0x1","channel":[
    {"chid":1,"name":"A","mainscene":2,"security":1,"meter":{"watt":5},"switch_color":{"comp_mask1":1}}]}]})");
  ASSERT_TRUE(snapshot);
  Owned<GetDev_dev> dev = copyGetDev_dev(snapshot->device.front().get());
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->uid, 7);
  EXPECT_EQ(dev->code, "0x1");
  const GetDev_channel& ch = *dev->channel.front();
  EXPECT_EQ(ch.name, "A");
  ASSERT_TRUE(ch.meter);
  EXPECT_EQ(ch.meter->watt, 5);
  EXPECT_EQ(ch.meter.get() == snapshot->device.front()->channel.front()->meter.get(), false);
  EXPECT_EQ(ch.mainscene, 0);
  EXPECT_EQ(ch.security, 0);
  EXPECT_FALSE(ch.switch_color);
}

TEST_F(StoreTest, ResetEmptiesOnlyTheConfiguration) {
  parseAll(R"({"scenes":[{"title":"S"}],"macros":[{"title":"M"}],"alarm":{"enabled":1}})");
  listAppend(callocEventLog(), eventLogListHead);
  listAppend(callocResumeSchedule(), resumeScheduleListHead);
  listAppend(callocTARGET_Comp(), TheadListHead);
  freeAppConfigList();
  EXPECT_TRUE(scenesListHead.empty() && macrosListHead.empty() && TheadListHead.empty());
  EXPECT_FALSE(alarmSettings());
  EXPECT_EQ(getListObjNum(eventLogListHead), 1);
  EXPECT_EQ(getListObjNum(resumeScheduleListHead), 1);
}

}  // namespace
}  // namespace app::test
