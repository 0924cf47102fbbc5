// The timer thread (100 ms tick with second, minute and day work) and the wake-up queue thread that
// releases the frames parked for sleeping nodes when they wake and drops those that waited too long.
// Both serve the first module record only.
#pragma once

#include <atomic>
#include <cstdint>

struct RFDongle;


// The timer's counters; Step runs one iteration after its 100 ms sleep.
class TimerState {
 public:
  void Step();

 private:
  uint8_t tenths_ = 9, seconds_ = 59, minutes_ = 59, hours_ = 0;
  void SecondWork();
  void MinuteWork();
};

void TimerTickProcess();
void AllDongle1sTimerProcess();
void JobZWaveNetworkUpdate();
void TimerThread();

// The wake-up queue thread's counters; Pass runs one 200 ms pass (without its sleep).
class WakeupQueueState {
 public:
  void Pass(RFDongle* module);

 private:
  int passes_ = 0;
  int purge_ = 3000;
};

void SendCmdInQueueThread(RFDongle* module);
void FlushWakeupQueue(RFDongle* module, uint16_t gid);
int CleanWakeupQueue(RFDongle* module, uint16_t gid);
