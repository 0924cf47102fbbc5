// Schedules: weekly windows whose start minute runs the scene of their macro (remembering what it
// overwrites, also in scheduleResumeScene.json) and whose end minute sends the remembered values
// back; while a window is open it also lets its macro fire and, when marked, arms the alarm.
// The check runs on the main thread once per local minute.
#pragma once

#include <ctime>

#include "app/records.h"

namespace app {

// The schedule check: the start pass, then the end pass, each under schedulesList_mutex.
void doSchedules();
// One pass over the list at local time `now`: 1 when any schedule acted. The caller holds
// schedulesList_mutex; inside, scenesList_mutex, resumeScheduleList_mutex and app_config_mutex are
// taken in that order, and scenes are run.
int checkAllSchedulesStartTime(const RecordList<Schedule>& list, const struct tm& now);
int checkAllSchedulesEndTime(const RecordList<Schedule>& list, const struct tm& now);
// At its start minute: the scene of the first macro runs and its devices' values are remembered.
int matchScheduleStartTime(const Schedule& schedule, const struct tm& now);
// At its end minute (not when equal to the start): the oldest remembered entry of the schedule
// goes back to the devices and is dropped, also from the file.
int matchScheduleEndTime(const Schedule& schedule, const struct tm& now);
// The hour as start and end minutes see it: one later inside the engine's summer-time window.
int scheduleHour(const struct tm& now);
// Whether `now` lies in the window (today's weekday bit and inTime); no summer-time shift.
int TimeInSchedule(const Schedule& schedule, const struct tm& now);
int inTime(const struct tm& now, const Schedule& schedule);
// Non-zero when an enabled schedule naming the macro is inside its window now; the caller holds
// schedulesList_mutex.
int checkMacroInSchedules(const RecordList<Schedule>& list, const Macro& macro);
// Non-zero when an enabled schedule marked for the alarm is inside its window now; the caller
// holds schedulesList_mutex.
int checkAlarmInSchedules(const RecordList<Schedule>& list);
// The resume file: written when its content changed (the caller holds resumeScheduleList_mutex);
// read back into `list`, returning the number of entries taken.
int saveScheduleResume(const RecordList<ResumeSchedule>& list);
int parseResumeSchedule(RecordList<ResumeSchedule>& list);

// When the main loop runs the check: at its first look in each local minute, never twice in one
// minute (an outside SIGUSR1 only asks for what the next look does anyway).
class ScheduleMinute {
 public:
  bool take(const struct tm& now);

 private:
  long long last_ = -1;
};

}  // namespace app
