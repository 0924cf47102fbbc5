// The timer thread. Its tick counts down every short time-out of the core (nonces, black list,
// received reports, retransmission waits); its blocking sends go to the quick job queue in the same
// order, so a lost callback never stalls those countdowns.
#include "jobs/timer.h"

#include "cc/powerlevel.h"
#include "cc/security.h"
#include "controller.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "lifecycle.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "model/records.h"


void TimerTickProcess() {
  RFDongle* m = GetDongleByIDX(0);
  if (!m) return;
  NonceProcess(m);
  if (m->securityProcessing) --m->securityProcessing;
  RemoveExpireBlackDevice(m);
  RemoveExpireReceivedCmd(m);
  int16_t w = m->retryWait;
  while (w > 0 && !m->retryWait.compare_exchange_weak(w, static_cast<int16_t>(w - 1))) {
  }
  if (w == 1) WakeSerialThread(m);  // a retransmission fell due
  if (m->testFramesLeft) {
    SendPowerlevelTestFrame(m);
    if (--m->testFramesLeft == 0) RestorePowerlevel(m);
  }
}

void AllDongle1sTimerProcess() {
  RFDongle* m = GetDongleByIDX(0);
  if (!m || !m->powerlevelTimeout) return;
  const uint8_t left = --m->powerlevelTimeout;
  DRAVON_LOG(2, TAG_CORE, "timerPowerlevelSet = %d\n", left);
  if (left == 0) RestorePowerlevel(m);
}

void JobZWaveNetworkUpdate() {
  RFDongle* m = GetDongleByIDX(0);
  if (!m || m->fd < 0 || m->type != 1) return;
  DRAVON_LOG(4, TAG_CORE, "JobZWaveNetworkUpdate\n");
  SendZWaveNetworkUpdateCmd(m);
}

void TimerState::SecondWork() {
  RFDongle* m = GetDongleByIDX(0);
  if (ctl().capability.Start_typechange) --ctl().capability.Start_typechange;
  if (ctl().capability.enable_getcap) {
    const uint8_t left = --ctl().capability.enable_getcap;
    DRAVON_LOG(4, TAG_CORE, " mutichan_cap_report gid:%d,enable_getcap=%d, getcapreportflag:%d \n",
               ctl().capability.kvrtgid.load(), left, ctl().capability.getcapreportflag.load());
    if (left == 1 && ctl().capability.getcapreportflag) {
      ctl().capability.getcap_armed = 0;
      ctl().capability.Start_typechange = 10;
      QueueDongleJob(m, JOB_TIMER_CAPABILITY_REQUERY, ctl().capability.kvrtgid, JOB_QUEUE_QUICK);
    }
  }
  if (ctl().polling.getswitch_flag) {
    const int index = ctl().polling.getswitch_count++;
    DevInfoPtr dev = GetDeviceAt(m, index);
    if (dev && GetDeviceIDFromGID(dev->gid) != 0) {
      if (dev->battery == 0xFF) DRAVON_LOG(4, TAG_CORE, "**********count index=%d, gid %d \n", index, dev->gid);
      QueueDongleJob(m, JOB_TIMER_POLL_DEVICE, dev->gid, JOB_QUEUE_QUICK);
    }
    if (--ctl().polling.getswitch_flag == 0) QueueDongleJob(m, JOB_TIMER_POLL_DONE, 0x100, JOB_QUEUE_QUICK);
  }
  AllDongle1sTimerProcess();
}

void TimerState::MinuteWork() {
  DRAVON_LOG(4, TAG_CORE, "1 min time out !!! inandexclude_count=%d\n", ctl().inclusion.inandexclude_count.load());
  ctl().inclusion.includefalg2 = 0;
  if (ctl().inclusion.inandexclude_count && ++ctl().inclusion.inandexclude_count == 4) {
    ctl().inclusion.inandexclude_count = 0;
    DRAVON_LOG(4, TAG_CORE, "1 min time out inandexclude_count equal to 1 !!!\n");
    QueueDongleJob(GetDongleByIDX(0), JOB_TIMER_STOP_INCLUSION, 0, JOB_QUEUE_QUICK);
    ctl().inclusion.includegroupflag = 0;
    ctl().inclusion.meter_flag = 0;
  }
}

void TimerState::Step() {
  TimerTickProcess();
  if (tenths_) {
    --tenths_;
    return;
  }
  SecondWork();
  if (seconds_) {
    --seconds_;
    tenths_ = 9;
    return;
  }
  MinuteWork();
  if (minutes_) {
    --minutes_;
    seconds_ = 59;
    tenths_ = 9;
    return;
  }
  if (++hours_ == 24) {
    hours_ = 0;
    QueueDongleJob(GetDongleByIDX(0), JOB_TIMER_NETWORK_UPDATE, 0, JOB_QUEUE_QUICK);
  }
  minutes_ = 59;
  seconds_ = 59;
  tenths_ = 9;
}

void TimerThread() {
  TimerState state;
  while (ctl().run.isSystemThreadRunning) {
    DV_Sleep(100);
    state.Step();
  }
}
