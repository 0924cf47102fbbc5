// How the threads of one module wake each other instead of polling: a sender wakes the serial
// thread (an eventfd it waits on beside the port) after it queues a frame, and the serial thread
// wakes the waiting senders after it posts a result or a received report.
#pragma once

#include <condition_variable>
#include <mutex>

struct LinkWake {
  LinkWake();
  ~LinkWake();
  LinkWake(const LinkWake&) = delete;
  LinkWake& operator=(const LinkWake&) = delete;

  int fd = -1;  // eventfd, non-blocking; lives with the module record
  // Waiters on this module's answers block on `answered` under `waitLock`; both waits re-check
  // their result slot or the received-report list when it is notified.
  std::mutex waitLock;
  std::condition_variable_any answered;
};

struct RFDongle;

// Wakes the serial thread's wait (any thread).
void WakeSerialThread(RFDongle* module);
// Takes what WakeSerialThread left, so the next wait blocks (serial thread).
void DrainSerialWake(RFDongle* module);
// Wakes the senders waiting on the module (any thread, after the answer is posted).
void NotifyAnswered(RFDongle* module);
