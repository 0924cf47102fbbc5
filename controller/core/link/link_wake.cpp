// The wake-ups between the serial thread and the senders of one module.
#include "link/link_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "model/records.h"

LinkWake::LinkWake() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

LinkWake::~LinkWake() {
  if (fd >= 0) close(fd);
}

void WakeSerialThread(RFDongle* m) {
  if (!m || m->wake.fd < 0) return;
  const uint64_t one = 1;
  // A full counter (never in practice) already means "awake"; nothing else can fail here.
  [[maybe_unused]] const ssize_t w = write(m->wake.fd, &one, sizeof one);
}

void DrainSerialWake(RFDongle* m) {
  if (!m || m->wake.fd < 0) return;
  uint64_t n;
  [[maybe_unused]] const ssize_t r = read(m->wake.fd, &n, sizeof n);
}

void NotifyAnswered(RFDongle* m) {
  if (!m) return;
  { std::lock_guard<std::mutex> g(m->wake.waitLock); }
  m->wake.answered.notify_all();
}
