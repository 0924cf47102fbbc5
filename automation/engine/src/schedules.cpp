// Schedules on the main thread: the start and end passes of the once-a-minute check, the window
// tests the macros and the alarm ask, and the resume list with its file. Lock order:
// schedulesList_mutex, scenesList_mutex, resumeScheduleList_mutex, app_config_mutex.
#include "engine/schedules.h"

#include <mutex>

#include "app/config_files.h"
#include "app/store.h"
#include "engine/globals.h"
#include "engine/macro_thread.h"
#include "engine/scene_exec.h"
#include "engine_log.h"

namespace app {
namespace {

bool weekdaySet(const Schedule& s, const struct tm& now) { return (s.weekdays >> now.tm_wday) & 1; }

// Inside the engine's summer-time window (months 1 to 12; a window whose start month is after its
// end month runs across the year's end).
bool summerTime(const struct tm& now) {
  if (enableDTS != 1) return false;
  const int m = now.tm_mon + 1, d = now.tm_mday, h = now.tm_hour;
  const int sm = save_start_month, sd = save_start_day, sh = save_start_hour;
  const int em = save_end_month, ed = save_end_day, eh = save_end_hour;
  const bool across = sm > em;
  if (across ? (m < sm && m > em) : (m < sm || m > em)) return false;
  if (m == sm && d == sd && h >= sh) return true;
  if (m == sm && d > sd) return true;
  if (m == em && d == ed && h <= eh) return true;
  if (m == em && d < ed) return true;
  return across ? (m > sm || m < em) : (m > sm && m < em);
}

// The scene the schedule's first macro runs: a copy of the configured scene it names, or of its
// inline scene; nothing when neither exists.
Owned<Scene> scheduleSceneCopy(const Macro& macro) {
  if (!macro.sceneName.empty()) {
    std::lock_guard<std::mutex> lock(scenesList_mutex);
    return copyScene(searchScene(scenesListHead, macro.sceneName.c_str()));
  }
  APP_LOG(2, "macro->sceneName is empty string.\n");
  if (!macro.scene) APP_LOG(2, "macro->scene is NULL.\n");
  return copyScene(macro.scene.get());
}

}  // namespace

int scheduleHour(const struct tm& now) {
  if (!summerTime(now)) return now.tm_hour;
  return now.tm_hour + 1 == 24 ? 0 : now.tm_hour + 1;
}

void doSchedules() {
  const struct tm now = getCurTime();
  APP_LOG(2, "getCurTime:\n");
  APP_LOG(2, "date: %02d/%02d/%02d wday: %d\n", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_wday);
  APP_LOG(2, "time: %02d:%02d:%02d\n", now.tm_hour, now.tm_min, now.tm_sec);
  {
    std::lock_guard<std::mutex> lock(schedulesList_mutex);
    checkAllSchedulesStartTime(schedulesListHead, now);
  }
  std::lock_guard<std::mutex> lock(schedulesList_mutex);
  checkAllSchedulesEndTime(schedulesListHead, now);
}

int checkAllSchedulesStartTime(const RecordList<Schedule>& list, const struct tm& now) {
  int ret = 0;
  for (const auto& s : list) {
    APP_LOG(2, "schedule title: %s, enabled: %lld\n", s->title.c_str(), static_cast<long long>(s->enabled));
    if (s->enabled != 0 && matchScheduleStartTime(*s, now) == 1) ret = 1;
  }
  APP_LOG(2, "leave %s, ret: %d\n", __func__, ret);
  return ret;
}

int checkAllSchedulesEndTime(const RecordList<Schedule>& list, const struct tm& now) {
  int ret = 0;
  for (const auto& s : list)
    if (s->enabled != 0 && matchScheduleEndTime(*s, now) == 1) ret = 1;
  APP_LOG(2, "leave %s, ret: %d\n", __func__, ret);
  return ret;
}

int matchScheduleStartTime(const Schedule& schedule, const struct tm& now) {
  const int hour = scheduleHour(now);
  if (!weekdaySet(schedule, now) || hour != schedule.start_hour || now.tm_min != schedule.start_minute ||
      schedule.macros.empty())
    return 0;
  Owned<Scene> scene = scheduleSceneCopy(*schedule.macros.front());
  Owned<ResumeSchedule> resume = callocResumeSchedule();
  if (!resume) return 0;
  Owned<Scene> run;
  if (scene) {
    run = copyScene(scene.get());
    resume->scene = std::move(scene);
    storeCurrentDeviceValue(resume->scene.get(), 0);
  } else {
    APP_LOG(2, "resume->scene is NULL\n");
  }
  resume->title = schedule.title.substr(0, kTextMax);
  {
    std::lock_guard<std::mutex> lock(resumeScheduleList_mutex);
    listAppend(std::move(resume), resumeScheduleListHead);
    saveScheduleResume(resumeScheduleListHead);
  }
  if (run) doScene(run.get());
  return 1;
}

int matchScheduleEndTime(const Schedule& schedule, const struct tm& now) {
  const int hour = scheduleHour(now);
  if (schedule.end_hour == schedule.start_hour && schedule.end_minute == schedule.start_minute) return 0;
  if (!weekdaySet(schedule, now) || hour != schedule.end_hour || now.tm_min != schedule.end_minute) return 0;
  APP_LOG(2, "end time match\n");
  std::lock_guard<std::mutex> lock(resumeScheduleList_mutex);
  if (resumeScheduleListHead.empty()) parseResumeSchedule(resumeScheduleListHead);  // after a restart
  for (const auto& entry : resumeScheduleListHead) {
    if (entry->title != schedule.title) continue;
    if (entry->scene) doScene(entry->scene.get());
    freeResumeSchedule(resumeScheduleListHead, entry.get());
    // The file follows the list, so a restart never brings back a value already restored.
    saveScheduleResume(resumeScheduleListHead);
    break;
  }
  return 1;
}

int inTime(const struct tm& now, const Schedule& s) {
  const int64_t H = now.tm_hour, M = now.tm_min;
  APP_LOG(2, "hour: %d %lld %lld\n", now.tm_hour, static_cast<long long>(s.start_hour),
          static_cast<long long>(s.end_hour));
  APP_LOG(2, "minutes: %d %lld %lld\n", now.tm_min, static_cast<long long>(s.start_minute),
          static_cast<long long>(s.end_minute));
  const int64_t at = H * 60 + M, start = s.start_hour * 60 + s.start_minute, end = s.end_hour * 60 + s.end_minute;
  bool inside;
  if (s.start_hour == s.end_hour)
    inside = H == s.start_hour && s.start_minute <= M && M <= s.end_minute;
  else if (s.start_hour < s.end_hour)
    inside = start <= at && at <= end;
  else
    inside = at >= start || at <= end;
  if (inside) APP_LOG(2, "in time\n");
  return inside ? 1 : 0;
}

int TimeInSchedule(const Schedule& schedule, const struct tm& now) {
  APP_LOG(2, "wday: %lld %d\n", static_cast<long long>(schedule.weekdays), now.tm_wday);
  if (!weekdaySet(schedule, now)) return 0;
  APP_LOG(2, "in wday\n");
  return inTime(now, schedule);
}

int checkMacroInSchedules(const RecordList<Schedule>& list, const Macro& macro) {
  const struct tm now = getCurTime();
  int ret = 0;
  for (const auto& s : list) {
    APP_LOG(2, "schedule->enabled: %lld, macroName: %s, macroTitle: %s\n", static_cast<long long>(s->enabled),
            s->macro.c_str(), macro.title.c_str());
    if (s->enabled != 0 && s->macro == macro.title && TimeInSchedule(*s, now)) {
      ret = 1;
      break;
    }
  }
  APP_LOG(3, "leave %s, ret: %d\n", __func__, ret);
  return ret;
}

int checkAlarmInSchedules(const RecordList<Schedule>& list) {
  const struct tm now = getCurTime();
  int ret = 0;
  for (const auto& s : list) {
    if (s->enabled != 0 && s->home_security_alarm == 1 && TimeInSchedule(*s, now)) {
      ret = 1;
      break;
    }
  }
  APP_LOG(3, "leave %s, ret: %d\n", __func__, ret);
  return ret;
}

int saveScheduleResume(const RecordList<ResumeSchedule>& list) {
  const int written = saveScheduleResumeScene(list);
  APP_LOG(2, "ret_strings: %s\n", scheduleResumeToText(list).c_str());
  if (written < 0) APP_LOG(6, "scheduleResumeScene.json could not be written\n");
  return 0;
}

int parseResumeSchedule(RecordList<ResumeSchedule>& list) { return loadScheduleResumeScene(list); }

bool ScheduleMinute::take(const struct tm& now) {
  const long long minute = ((now.tm_year * 400LL + now.tm_yday) * 24 + now.tm_hour) * 60 + now.tm_min;
  if (minute == last_) return false;
  last_ = minute;
  return true;
}

}  // namespace app
