// The controller core against the simulated module on a pseudo-terminal: the serial thread runs,
// and the test plays the extra job worker by running its cycles.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller.h"
#include "jobs/jobs.h"
#include "link/serial_link.h"
#include "model/events.h"
#include "model/records.h"
#include "temp_dir.h"
#include "zwave_sim.h"

namespace sdktest {

// CRC-CCITT (polynomial 0x1021) with the initial value 0x1D0F, written here bit by bit: the check of
// firmware images and fragments.
inline uint16_t Ccitt(const std::vector<uint8_t>& b) {
  uint16_t crc = 0x1D0F;
  for (uint8_t byte : b)
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = (byte >> bit) & 1, top = crc & 0x8000;
      crc = static_cast<uint16_t>(crc << 1);
      if (in != top) crc ^= 0x1021;
    }
  return crc;
}

class SimModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetControllerState("/dev/ttyACM0");
    sim_ = std::make_unique<zwsim::Simulator>(root_.path() + "/dev/ttyACM0");
  }
  void TearDown() override {
    UartControlThreadStop();
    DestoryAllRFDongle();
    sim_.reset();
  }

  // Opens the port through the serial thread, then runs extra-queue cycles until the bring-up job
  // has applied the module's node list.
  RFDongle* BringUp() {
    sim_->start();
    RFDongle* m = GetDongleByIDX(0);
    EXPECT_EQ(UartControlThreadStart(), 1);
    for (int i = 0; i < 300 && m->networkState != 9; ++i) {
      RunJobCycle(m, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(m->networkState, 9);
    return m;
  }

  dravon::test::TempRoot root_;
  std::unique_ptr<zwsim::Simulator> sim_;
};

}  // namespace sdktest
