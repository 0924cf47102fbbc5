// Schedule windows without devices: the window test across midnight and within one hour, the
// summer-time shift of start and end minutes (also a window across the year's end), and the main
// loop's once-per-minute rule.
#include <gtest/gtest.h>

#include "engine/globals.h"
#include "engine/schedules.h"

namespace app::test {
namespace {

struct tm localTime(int month, int day, int wday, int hour, int minute) {
  struct tm t {};
  t.tm_year = 124;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_wday = wday;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

Schedule window(int sh, int sm, int eh, int em, int64_t weekdays = 0x7F) {
  Schedule s;
  s.enabled = 1;
  s.weekdays = weekdays;
  s.start_hour = sh;
  s.start_minute = sm;
  s.end_hour = eh;
  s.end_minute = em;
  return s;
}

constexpr int kFriday = 5, kSaturday = 6;

TEST(ScheduleWindow, InsideOrNot) {
  const Schedule night = window(22, 0, 6, 0, 1 << kFriday);
  const Schedule morning = window(8, 10, 8, 50);
  const Schedule reversed = window(8, 50, 8, 10);
  const Schedule late = window(7, 30, 9, 15);
  struct {
    const Schedule* s;
    int wday, hour, minute;
    int inside;
  } cases[] = {
      {&night, kFriday, 23, 30, 1},   {&night, kSaturday, 5, 0, 0},  {&night, kFriday, 5, 0, 1},
      {&night, kFriday, 6, 1, 0},     {&night, kFriday, 21, 59, 0},  {&night, kFriday, 6, 0, 1},
      {&morning, 1, 8, 10, 1},        {&morning, 1, 8, 50, 1},       {&morning, 1, 8, 51, 0},
      {&morning, 1, 8, 9, 0},         {&reversed, 1, 8, 10, 0},      {&reversed, 1, 8, 30, 0},
      {&reversed, 1, 8, 50, 0},       {&late, 1, 7, 29, 0},          {&late, 1, 8, 0, 1},
      {&late, 1, 9, 15, 1},           {&late, 1, 9, 16, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeInSchedule(*c.s, localTime(1, 1, c.wday, c.hour, c.minute)), c.inside)
        << c.s->start_hour << ':' << c.s->start_minute << " at " << c.wday << ' ' << c.hour << ':' << c.minute;
  }
}

class SummerTime : public ::testing::Test {
 protected:
  void TearDown() override { set(0, 0, 0, 0, 0, 0, 0); }
  static void set(int on, int sm, int sd, int sh, int em, int ed, int eh) {
    enableDTS = on;
    save_start_month = sm;
    save_start_day = sd;
    save_start_hour = sh;
    save_end_month = em;
    save_end_day = ed;
    save_end_hour = eh;
  }
};

TEST_F(SummerTime, ShiftsTheHourInsideTheWindow) {
  struct {
    int month, day, hour, shifted;
  } northern[] = {{6, 1, 7, 8},    {3, 25, 1, 1},  {3, 25, 2, 3},  {3, 24, 23, 23}, {3, 26, 0, 1},
                  {10, 28, 3, 4},  {10, 28, 4, 4}, {10, 27, 23, 0}, {10, 29, 0, 0}, {12, 1, 7, 7},
                  {2, 28, 7, 7}},
    southern[] = {{1, 15, 7, 8}, {12, 31, 23, 0}, {6, 1, 7, 7}, {10, 1, 1, 1}, {10, 1, 2, 3}, {4, 1, 3, 4},
                  {4, 1, 4, 4},  {4, 2, 7, 7}};
  set(1, 3, 25, 2, 10, 28, 3);
  for (const auto& c : northern)
    EXPECT_EQ(scheduleHour(localTime(c.month, c.day, 0, c.hour, 0)), c.shifted) << c.month << '/' << c.day << ' ' << c.hour;
  set(1, 10, 1, 2, 4, 1, 3);
  for (const auto& c : southern)
    EXPECT_EQ(scheduleHour(localTime(c.month, c.day, 0, c.hour, 0)), c.shifted) << c.month << '/' << c.day << ' ' << c.hour;
  set(0, 3, 25, 2, 10, 28, 3);
  EXPECT_EQ(scheduleHour(localTime(6, 1, 0, 7, 0)), 7) << "summer time off";
}

TEST(ScheduleMinuteRule, OncePerLocalMinute) {
  ScheduleMinute minute;
  struct {
    int hour, minute;
    bool runs;
  } looks[] = {{7, 59, true}, {7, 59, false}, {8, 0, true}, {8, 0, false}, {8, 1, true}, {8, 0, true}};
  for (const auto& l : looks) EXPECT_EQ(minute.take(localTime(1, 1, 1, l.hour, l.minute)), l.runs) << l.hour << ':' << l.minute;
}

}  // namespace
}  // namespace app::test
