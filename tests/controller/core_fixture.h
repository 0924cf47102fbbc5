// Shared ground of the controller core's unit tests: a temporary root with the log device, fresh
// module records, module 0 "open" on one end of a socket pair (the other end shows what the core
// wrote), and a manual clock the test advances.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller.h"
#include "dravon/clock.h"
#include "jobs/jobs.h"
#include "jobs/timer.h"
#include "link/aux_controller.h"
#include "link/receive_dispatch.h"
#include "link/send_engine.h"
#include "model/events.h"
#include "model/records.h"
#include "temp_dir.h"

namespace sdktest {

using Bytes = std::vector<uint8_t>;

// `inner` wrapped in a Multi Channel Command Encapsulation to end point `ep` (from end point 0).
inline Bytes Encap(uint8_t ep, Bytes inner) {
  Bytes out = {0x60, 0x0D, ep, 0x00};
  out.reserve(inner.size() + 4);
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}


class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dravon::Clock::install(&clock_);
    ResetControllerState("/dev/ttyACM0");
    m_ = GetDongleByIDX(0);
  }
  void TearDown() override {
    DestoryAllRFDongle();
    FreeQueryWattTable();
    for (int fd : fds_) close(fd);
    fds_.clear();
    dravon::Clock::install(nullptr);
  }

  // Gives module 0 an open "port": a socket pair; returns nothing, `peer()` reads what was written.
  void OpenPort(RFDongle* m = nullptr) {
    if (!m) m = m_;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    fds_.push_back(sv[0]);
    fds_.push_back(sv[1]);
    m->fd = sv[0];
    m->type = 1;
    m->ring.Init(2000);
    m->parser = PacketParserZwave;
    peer_ = sv[1];
  }
  // Everything the core wrote to the port since the last call.
  std::vector<uint8_t> Written() {
    std::vector<uint8_t> out;
    uint8_t buf[512];
    ssize_t n;
    while ((n = read(peer_, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
  }
  // A device with a listening (or sleeping) base channel.
  DevInfoPtr AddNode(uint8_t node, bool listening = true, RFDongle* m = nullptr) {
    if (!m) m = m_;
    DevInfoPtr d = CreateNewDevice(m, GetGlobalDeviceID(m->id, node));
    GetBaseChannel(d)->capability = listening ? 0x80 : 0x00;
    return d;
  }
  std::vector<std::vector<uint8_t>> QueuedFrames(RFDongle* m = nullptr) {
    if (!m) m = m_;
    std::lock_guard<std::mutex> g(m->sendLock);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : m->sendQueue) out.push_back(p->frame);
    return out;
  }
  // The jobs waiting on the quick or extra queue, taken off it.
  std::vector<std::unique_ptr<DongleJob>> TakeJobs(bool extra, RFDongle* m = nullptr) {
    if (!m) m = m_;
    std::lock_guard<std::mutex> g(extra ? m->extraJobsLock : m->quickJobsLock);
    auto& q = extra ? m->extraJobs : m->quickJobs;
    std::vector<std::unique_ptr<DongleJob>> out;
    for (auto& j : q) out.push_back(std::move(j));
    q.clear();
    return out;
  }
  // Runs `f` on a thread while moving the manual clock on until it returns (its waits then pass).
  template <class F>
  auto RunAdvancing(F f, std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    auto fut = std::async(std::launch::async, f);
    while (fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      clock_.wait_for_sleepers(1, std::chrono::milliseconds(50));
      clock_.advance(step);
    }
    return fut.get();
  }

  dravon::test::TempRoot root_;
  dravon::ManualClock clock_{std::chrono::system_clock::from_time_t(1700000000)};
  RFDongle* m_ = nullptr;
  std::vector<int> fds_;
  int peer_ = -1;
};

// A Serial API frame with its checksum.
inline std::vector<uint8_t> Frame(uint8_t type, uint8_t func, std::vector<uint8_t> params) {
  std::vector<uint8_t> f;
  f.reserve(params.size() + 5);
  for (uint8_t b : {uint8_t{0x01}, static_cast<uint8_t>(params.size() + 3), type, func}) f.push_back(b);
  for (uint8_t b : params) f.push_back(b);
  uint8_t c = 0xFF;
  for (size_t i = 1; i < f.size(); ++i) c ^= f[i];
  f.push_back(c);
  return f;
}

// An application command from `node`.
inline std::vector<uint8_t> AppCmd(uint8_t node, std::vector<uint8_t> cmd) {
  std::vector<uint8_t> p = {0x00, node, static_cast<uint8_t>(cmd.size())};
  p.reserve(cmd.size() + 3);
  p.insert(p.end(), cmd.begin(), cmd.end());
  return Frame(0x00, 0x04, p);
}

// An auxiliary-controller frame with its checksum.
inline std::vector<uint8_t> M0(uint8_t header, uint8_t cmd, std::vector<uint8_t> values) {
  std::vector<uint8_t> f = {header, static_cast<uint8_t>(values.size() + 2), cmd};
  f.reserve(values.size() + 4);
  f.insert(f.end(), values.begin(), values.end());
  uint8_t c = 0xFF;
  for (size_t i = 1; i < f.size(); ++i) c ^= f[i];
  f.push_back(c == 0x01 ? 0x00 : c);
  return f;
}

// Hands a packet to the receive dispatch as the parser would.
inline void Dispatch(RFDongle* m, const std::vector<uint8_t>& f, uint16_t gid) {
  UartPacket p;
  p.frame = f;
  p.funcId = f.size() > 3 ? f[3] : 0;
  p.type = f.size() > 2 ? f[2] : 0;
  p.gid = gid;
  HandleZwaveSerialPacket(m, &p);
}

}  // namespace sdktest
