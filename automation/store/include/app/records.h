// The automation daemon's records: configuration (scenes, macros, schedules, rooms, cameras, target
// names, registered phones, event filters, the alarm), logs, the state of running automations and
// the device snapshot. Each record is owned by exactly one list or one owner pointer.
#pragma once

#include <pthread.h>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Texts set from the configuration JSON hold at most this many characters (JsonStrCopy).
constexpr size_t kTextMax = 126;
// The push token holds at most this many.
constexpr size_t kTokenMax = 1023;

// How each record type is destroyed; a scene is freed under Macro_op_mutex (see store.h).
template <class T>
struct RecordFree {
  void operator()(T* record) const { delete record; }
};
struct Scene;
template <>
struct RecordFree<Scene> {
  void operator()(Scene* scene) const;
};

// An owned record: destroying the pointer destroys the record and everything it owns.
template <class T>
using Owned = std::unique_ptr<T, RecordFree<T>>;

// A list of records in insertion order (oldest first). Records keep their address while listed.
template <class T>
using RecordList = std::list<Owned<T>>;

// Appends at the tail and returns the record, which stays where it is.
template <class T>
T* listAppend(Owned<T> node, RecordList<T>& head) {
  T* raw = node.get();
  head.push_back(std::move(node));
  return raw;
}

template <class T>
bool listIsEmpty(const RecordList<T>& head) {
  return head.empty();
}

template <class T>
int getListObjNum(const RecordList<T>& head) {
  return static_cast<int>(head.size());
}

// Takes a record off its list and hands it to the caller; nothing when it is not on the list.
template <class T>
Owned<T> listUnlink(RecordList<T>& head, const T* node) {
  for (auto it = head.begin(); it != head.end(); ++it) {
    if (it->get() == node) {
      Owned<T> out = std::move(*it);
      head.erase(it);
      return out;
    }
  }
  return nullptr;
}

// Unlinks and destroys a record; false when it is not on the list.
template <class T>
bool listFree(RecordList<T>& head, const T* node) {
  return listUnlink(head, node) != nullptr;
}

struct Comp {
  int64_t value = 0;
  int64_t dev = 0;  // global device ID, or 505 (step interval) / 512 (delay)
  int64_t if_ = 0;
  int64_t ch = 0;
};

struct BuildinSiren {
  int64_t siren_type = 0;
};

struct Scene {
  std::string title;
  std::string icon_name;
  std::string icon;
  Owned<BuildinSiren> buildinSiren;
  RecordList<Comp> comps;
  int64_t invisible = 0;
  int64_t ID = 0;
};

struct Trigger {
  std::string op;
  std::string field;
  int64_t duration = 0;
  int64_t threshold = 0;
  int64_t dataunit = 0;
  int64_t dev = 0;
  int64_t if_ = 0;
  int64_t ch = 0;
};

// Up to three notification channels; an empty slot is nothing.
using Notifications = std::array<std::optional<std::string>, 3>;

struct Macro {
  std::string title;
  std::string user_notification_message;
  std::string icon_name;
  Notifications enabled_notifications;
  std::string sceneName;  // title of a configured scene; empty when the macro carries its own
  int64_t enabled = 0;
  int64_t invisible = 0;
  int64_t priority = 0;
  int64_t duration = 0;
  int64_t duration_type = 0;
  Owned<Scene> scene;  // the inline scene, or nothing
  RecordList<Trigger> triggers;
};

struct Schedule {
  std::string title;
  std::string macro;  // title of a configured macro; empty when the schedule carries its own
  std::string icon_name;
  std::string icon;
  int64_t enabled = 0;
  int64_t home_security_alarm = 0;
  int64_t repeat_type = 0;
  int64_t end_minute = 0;
  int64_t end_hour = 0;
  int64_t weekdays = 0;  // bit n = weekday n, 0 = Sunday
  int64_t start_hour = 0;
  int64_t end_day = 0;
  int64_t start_day = 0;
  int64_t start_minute = 0;
  int64_t end_month = 0;
  int64_t start_month = 0;
  int64_t invisible = 0;
  RecordList<Macro> macros;  // the schedule's own macro: the first one is used
};

struct Targets {
  int64_t dev = 0;
  int64_t if_ = 0;
  int64_t ch = 0;
};

struct ExtraCamera {
  std::string camera;
  std::string camera_password;
};

struct Room {
  std::string title;
  std::string icon_name;
  std::string icon;
  std::string camera;
  std::string camera_password;
  RecordList<ExtraCamera> extra_camera;
  RecordList<Targets> targets;
};

struct Camera {
  std::string uid;
  std::string display;
  std::string password;
};

// A user label of one device channel, keyed "%lld.%lld.%lld" by if, dev and ch.
struct TargetName {
  std::string key;
  std::string value;
};

struct RegDevice {
  std::string app_id;
  std::string email;
  std::string password;
  std::string platform;  // "ios" or "android"
  std::string token;     // up to kTokenMax characters
  std::string username;
  std::string ver;
  std::string gateway_name;
  int64_t disable_notifications = 0;
  int64_t update_ts = 0;
};

// One registered phone on pushDevsListHead.
struct RegDevices {
  Owned<RegDevice> dev;
};

struct Alarm {
  int64_t duration = 0;
  int64_t enabled = 0;
  int64_t siren_type = 0;
  int64_t trigger_duration = 0;
};

// An event that raises no "recent" signal; a negative member (-1 from the merge) stands for "absent".
struct EventFilter {
  int64_t uid = 0;
  int64_t channel = 0;
  int64_t eventCode = 0;
};

struct GetDev_channel_meter {
  int64_t watt = 0;
  int64_t current = 0;
  int64_t kwh = 0;
  int64_t pf = 0;
  int64_t voltage = 0;
};

struct GetDev_channel_switch_color {
  int64_t comp_mask1 = 0;
  int64_t comp_mask2 = 0;
};

struct GetDev_channel {
  int64_t basicvalue = 0;
  int64_t Dim_ON_Value = 0;
  int64_t mainscene = 0;
  int64_t tampernotify = 0;
  int64_t lowbattnotify = 0;
  int64_t chid = 0;
  int64_t ctrltype = 0;
  int64_t functype = 0;
  int64_t security = 0;
  int64_t sensorstate = 0;
  int64_t sensorunit = 0;
  int64_t sensorvalue = 0;
  Owned<GetDev_channel_meter> meter;
  Owned<GetDev_channel_switch_color> switch_color;
  std::string lastbeattime;
  std::string name;
};

struct GetDev_dev {
  int64_t uid = 0;
  int64_t battery = 0;
  std::string code;  // product code in hexadecimal
  std::string lasttampertime;
  RecordList<GetDev_channel> channel;
};

// One device snapshot parsed from the controller daemon's "getdevice" reply.
struct GetDev {
  RecordList<GetDev_dev> device;
};

struct EventLog {
  int64_t eventCode = 0;
  int64_t uid = 0;
  int64_t channelID = 0;
  int64_t productCode = 0;
  int64_t funcType = 0;
  int64_t sensorValue = 0;
  int64_t basicValue = 0;
  int64_t Dim_ON_Value = 0;
  int64_t dataUnit = 0;
  int64_t Scene_schedule_time = 0;
  uint32_t sequence = 0;
  std::string funcName;
  int64_t timeStamp = 0;
  int64_t timeStamp_ms = 0;
  Owned<GetDev_channel_meter> meter;
  Owned<GetDev_channel_switch_color> switch_color;
  std::optional<std::string> payload;  // JSON text that came with the event
  int64_t battery = 0;
};

struct MacroEventLog {
  int64_t sequence = 0;
  std::optional<std::string> name;   // the macro's title; none for the alarm
  std::optional<std::string> scene;  // the scene's title
  int64_t timeStamp = 0;
};

// One queued sender command: its program (found on PATH) and its argument vector.
struct SysCmd {
  std::string cmd;                // the program, for logs
  std::vector<std::string> argv;  // argv[0] is the program
};

struct ResumeScene {
  Owned<Scene> scene;
  std::string macroTitle;
  Notifications enabled_notifications;
  int8_t triggerFunctionType = 0;
};

struct ResumeSchedule {
  Owned<Scene> scene;
  std::string title;
};

struct HomeSceneResume {
  Owned<Scene> scene;
};

struct HomeSceneTarget {
  int64_t dev = 0;
  int64_t if_ = 0;
  int64_t ch = 0;
};

struct HomeSceneData {
  Alarm alarmSetting;
  HomeSceneTarget target;
  Owned<GetDev_channel> channel;
  Owned<GetDev_dev> dev;
};

struct TriggerThrData {
  pthread_t tid{};
  int32_t outdated = 0;
  Owned<Macro> macro;
  Owned<GetDev_channel> channel;
  Owned<GetDev_dev> dev;
};

// The engine's millisecond clock counts (seconds mod 1,000,000) x 1000 + milliseconds: it runs
// from 0 to 999,999,999 and starts again, so its readings and due times are points on a circle.
constexpr uint32_t kMsClockPeriod = 1000000000u;

// `t` moved on by `ms` (back when negative), on the circle.
inline uint32_t msAdd(uint32_t t, int64_t ms) {
  int64_t v = (static_cast<int64_t>(t) + ms) % kMsClockPeriod;
  return static_cast<uint32_t>(v < 0 ? v + kMsClockPeriod : v);
}
// How far `now` lies after `then` going forward on the circle: 0 to 999,999,999.
inline uint32_t msSince(uint32_t now, uint32_t then) { return msAdd(now, -static_cast<int64_t>(then)); }
// How far `a` lies after `b`, read in (-500,000,000, 500,000,000]: negative when `a` is the
// earlier one, also when the clock wrapped between them.
inline int32_t msDiff(uint32_t a, uint32_t b) {
  uint32_t ahead = msSince(a, b);
  return ahead > kMsClockPeriod / 2 ? static_cast<int32_t>(static_cast<int64_t>(ahead) - kMsClockPeriod)
                                    : static_cast<int32_t>(ahead);
}

// One timed device command waiting for the engine's tick.
struct TARGET_Comp {
  int32_t No = 0;      // 1-based position of the comp in its scene
  int32_t value = 0;   // the comp's value, low 32 bits
  uint32_t timer = 0;  // due time in the engine's millisecond clock
  int32_t tid = 0;     // seconds when queued, for logs
  int64_t dev = 0;
  int64_t if_ = 0;
  int64_t ch = 0;
};

}  // namespace app
