// Lookups by key, counts and macro priorities. None takes a lock: the caller holds the list's mutex.
#include <cstring>
#include <inttypes.h>

#include "app/store.h"
#include "store_log.h"

namespace app {
namespace {

template <class T, class Match>
T* findFirst(const RecordList<T>& head, Match match) {
  for (const Owned<T>& r : head)
    if (match(*r)) return r.get();
  return nullptr;
}

// A lookup by a key text; logs whether it found one.
template <class T, class Key>
T* findByText(const RecordList<T>& head, const char* text, Key key, const char* what, int nullLevel = 3) {
  if (!text) {
    APP_LOG(nullLevel, "%s is NULL\n", what);
    return nullptr;
  }
  T* found = findFirst(head, [&](const T& r) { return key(r) == text; });
  APP_LOG(2, "%s %s: %s\n", found ? "found" : "not found", what, text);
  return found;
}

}  // namespace

Scene* searchScene(const RecordList<Scene>& head, const char* title) {
  return findByText(head, title, [](const Scene& s) -> const std::string& { return s.title; }, "title");
}

Macro* searchMacro(const RecordList<Macro>& head, const char* title) {
  return findByText(head, title, [](const Macro& m) -> const std::string& { return m.title; }, "title");
}

Schedule* searchSchedule(const RecordList<Schedule>& head, const char* title) {
  return findByText(head, title, [](const Schedule& s) -> const std::string& { return s.title; }, "title");
}

Room* searchRoom(const RecordList<Room>& head, const char* title) {
  return findByText(head, title, [](const Room& r) -> const std::string& { return r.title; }, "title");
}

Camera* searchCamera(const RecordList<Camera>& head, const char* uid) {
  return findByText(head, uid, [](const Camera& c) -> const std::string& { return c.uid; }, "uid");
}

TargetName* searchTargetName(const RecordList<TargetName>& head, const char* key) {
  return findByText(head, key, [](const TargetName& n) -> const std::string& { return n.key; }, "key");
}

RegDevices* searchRegDev(const RecordList<RegDevices>& head, const char* token) {
  if (!token) {
    APP_LOG(3, "token is NULL\n");
    return nullptr;
  }
  return findFirst(head, [&](const RegDevices& d) { return d.dev && d.dev->token == token; });
}

ExtraCamera* searchExtraCamera(const RecordList<ExtraCamera>& head, const char* camera) {
  return findByText(head, camera, [](const ExtraCamera& c) -> const std::string& { return c.camera; },
                    "cameraName", 6);
}

Comp* searchComp(int64_t dev, int64_t if_, int64_t ch, const RecordList<Comp>& head) {
  return findFirst(head, [&](const Comp& c) { return c.dev == dev && c.if_ == if_ && c.ch == ch; });
}

Comp* searchanddelComp(int64_t dev, int64_t if_, int64_t ch, const RecordList<Comp>& head) {
  return searchComp(dev, if_, ch, head);
}

Trigger* searchTrigger(int64_t dev, int64_t if_, int64_t ch, const RecordList<Trigger>& head) {
  return findFirst(head, [&](const Trigger& t) { return t.dev == dev && t.if_ == if_ && t.ch == ch; });
}

Targets* searchTarget(const RecordList<Targets>& head, int64_t dev, int64_t if_, int64_t ch) {
  return findFirst(head, [&](const Targets& t) { return t.dev == dev && t.if_ == if_ && t.ch == ch; });
}

Room* searchDevInRooms(const RecordList<Room>& head, int64_t uid, int64_t chid) {
  return findFirst(head, [&](const Room& room) {
    return findFirst(room.targets, [&](const Targets& t) { return t.dev == uid && t.ch == chid; }) != nullptr;
  });
}

GetDev_dev* searchDeviceFromGetDev(const GetDev* getDev, int64_t uid) {
  if (!getDev) {
    APP_LOG(6, "searchDeviceFromGetDev(), getDev == NULL\n");
    return nullptr;
  }
  return findFirst(getDev->device, [&](const GetDev_dev& d) { return d.uid == uid; });
}

GetDev_channel* searchChannelFromGetDev(const GetDev_dev* device, int64_t chid) {
  if (!device) {
    APP_LOG(6, "device is NULL\n");
    return nullptr;
  }
  return findFirst(device->channel, [&](const GetDev_channel& c) { return c.chid == chid; });
}

TARGET_Comp* searchTargetComp(uint32_t timer, const RecordList<TARGET_Comp>& head) {
  return findFirst(head, [&](const TARGET_Comp& c) { return c.timer == timer; });
}

Owned<TARGET_Comp> searchanddelTargetComp(uint32_t now, int64_t lateness, RecordList<TARGET_Comp>& head) {
  for (auto it = head.begin(); it != head.end(); ++it) {
    int64_t overdue = msDiff(now, (*it)->timer);
    if (overdue >= 0 && overdue - lateness > 0) {
      Owned<TARGET_Comp> due = std::move(*it);
      head.erase(it);
      return due;
    }
  }
  return nullptr;
}

ResumeScene* searchResumeScene(const RecordList<ResumeScene>& head, const char* title) {
  return findByText(head, title, [](const ResumeScene& r) -> const std::string& { return r.macroTitle; },
                    "macroTitle");
}

namespace {
bool threadRunsMacro(const TriggerThrData& d, const char* title) {
  return title && d.macro && d.macro->title == title;
}
}  // namespace

TriggerThrData* searchMacroInTriggerThrList(const RecordList<TriggerThrData>& head, const char* title) {
  return findFirst(head, [&](const TriggerThrData& d) { return threadRunsMacro(d, title); });
}

TriggerThrData* searchLastMacroInTriggerThrList(const RecordList<TriggerThrData>& head, const char* title) {
  for (auto it = head.rbegin(); it != head.rend(); ++it)
    if (threadRunsMacro(**it, title)) return it->get();
  return nullptr;
}

int countDoSceneThdListItems(const RecordList<TriggerThrData>& head, const char* title) {
  int n = 0;
  for (const auto& d : head) n += threadRunsMacro(*d, title);
  return n;
}

EventFilter* searchEventFliter(const RecordList<EventFilter>& head, int64_t uid, int64_t channel, int64_t eventCode) {
  if (uid < 0 && channel < 0 && eventCode < 0) {
    APP_LOG(6, "uid, channel, eventCode all small than zero\n");
    return nullptr;
  }
  for (auto it = head.rbegin(); it != head.rend(); ++it) {
    const EventFilter& f = **it;
    if (eventFilterMemberMatches(f.uid, uid) && eventFilterMemberMatches(f.channel, channel) &&
        eventFilterMemberMatches(f.eventCode, eventCode)) {
      APP_LOG(3, "found eventFilter: dev: %" PRId64 " ch: %" PRId64 " eventCode: %" PRId64 "\n", uid, channel,
              eventCode);
      return it->get();
    }
  }
  APP_LOG(3, "not found eventFilter: dev: %" PRId64 " ch: %" PRId64 " eventCode: %" PRId64 "\n", uid, channel,
          eventCode);
  return nullptr;
}

int findDevFromTriggers(const RecordList<Trigger>& head, int32_t dev) {
  if (head.empty()) {
    APP_LOG(3, "triggersListHead is empty\n");
    return 0;
  }
  return findFirst(head, [&](const Trigger& t) { return t.dev == static_cast<int64_t>(dev); }) ? 1 : 0;
}

int32_t findMaxPriorityFromMacros(const RecordList<Macro>& head) {
  if (head.empty()) {
    APP_LOG(3, "head is empty\n");
    return -1;
  }
  int64_t max = 0;
  for (const auto& m : head)
    if (m->priority > max) max = m->priority;
  return static_cast<int32_t>(max);
}

RecordList<Macro>* keepMaxPriority(RecordList<Macro>& head, int32_t dev) {
  int32_t max = findMaxPriorityFromMacros(head);
  if (max < 0) {
    APP_LOG(3, "maxPriority < 0\n");
    return nullptr;
  }
  head.remove_if([&](const Owned<Macro>& m) { return m->priority < max && findDevFromTriggers(m->triggers, dev); });
  return &head;
}

}  // namespace app
