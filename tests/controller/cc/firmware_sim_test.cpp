// A firmware transfer on the simulated module: the test plays the updating node (meta data, request
// report, fragment Gets, status) and checks every fragment with its own CRC-CCITT, the last-report
// bit, repeated and out-of-range Gets, and the events 1030 to 1033.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "cc/firmware_update.h"
#include "jobs/jobs.h"
#include "model/event_codes.h"
#include "sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kNode = 6;

using sdktest::Ccitt;

class FirmwareSim : public sdktest::SimModuleTest {
 protected:
  void SetUp() override {
    SimModuleTest::SetUp();
    zwsim::Node n;
    n.id = kNode;
    n.classes = {0x7A, 0x86, 0x72};
    sim_->addNode(n);
    m_ = BringUp();
    DevInfoPtr dev = GetDeviceFromDongle(m_, GetGlobalDeviceID(m_->id, kNode));
    ASSERT_TRUE(dev);
    GetBaseChannel(dev)->capability = 0x80;
    seen_ = sim_->received().size();
    TakeEvents();
  }

  void LoadImage(size_t length) {
    std::lock_guard<std::mutex> g(gFirmwareImageLock);
    image_.clear();
    for (size_t i = 0; i < length; ++i) image_.push_back(static_cast<uint8_t>(i * 7 + 3));
    std::copy(image_.begin(), image_.end(), update_data2 + 1);
    maxaddr = static_cast<uint32_t>(length);
  }

  // The next command the gateway sends to the node; the test runs the quick job worker meanwhile.
  // Empty when none comes within `cycles` worker cycles.
  Bytes NextSent(int cycles = 250) {
    for (int i = 0; i < cycles; ++i) {
      const auto all = sim_->received();
      for (; seen_ < all.size(); ++seen_) {
        const auto& f = all[seen_];
        if (f.size() > 6 && f[3] == 0x13 && f[4] == kNode) {
          ++seen_;
          return Bytes(f.begin() + 6, f.begin() + 6 + f[5]);
        }
      }
      RunJobCycle(m_, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  std::vector<uint16_t> TakeEvents() {
    std::lock_guard<std::mutex> g(m_->eventLock);
    std::vector<uint16_t> codes;
    for (const auto& e : m_->events)
      if (e->gid == GetGlobalDeviceID(m_->id, kNode)) codes.push_back(e->eventCode);
    m_->events.clear();
    return codes;
  }

  size_t EventCount() {
    std::lock_guard<std::mutex> g(m_->eventLock);
    return m_->events.size();
  }

  Bytes Get(unsigned n) {
    sim_->sendAppCommand(kNode, {0x7A, 0x05, 1, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    return NextSent();
  }

  // A fragment report checked as the node checks it; its data bytes.
  Bytes Fragment(const Bytes& r, unsigned n, bool last) {
    EXPECT_GE(r.size(), 6u);
    if (r.size() < 6) return {};
    EXPECT_EQ(r[0], 0x7A);
    EXPECT_EQ(r[1], 0x06);
    EXPECT_EQ(((r[2] & 0x7F) << 8) | r[3], static_cast<int>(n));
    EXPECT_EQ((r[2] & 0x80) != 0, last);
    const uint16_t crc = Ccitt(Bytes(r.begin(), r.end() - 2));
    EXPECT_EQ(r[r.size() - 2], crc >> 8);
    EXPECT_EQ(r[r.size() - 1], crc & 0xFF);
    return Bytes(r.begin() + 4, r.end() - 2);
  }

  RFDongle* m_ = nullptr;
  size_t seen_ = 0;
  Bytes image_;
};

TEST_F(FirmwareSim, MetaDataRequestAndAHundredByteImage) {
  LoadImage(100);
  Checksum1 = 0x12;
  Checksum2 = 0x34;
  sim_->sendAppCommand(kNode, {0x7A, 0x02, 0x01, 0x86, 0x00, 0x2A});
  EXPECT_EQ(NextSent(), (Bytes{0x7A, 0x03, 0x01, 0x86, 0x00, 0x2A, 0x12, 0x34}));
  EXPECT_EQ(TakeEvents(), std::vector<uint16_t>{EVENT_OTA_START});
  sim_->sendAppCommand(kNode, {0x7A, 0x04, 0xFF});
  ASSERT_TRUE(sim_->waitFor([&] {
    return GetDeviceFromDongle(m_, GetGlobalDeviceID(m_->id, kNode))->firmwareUpdateStatus == 0xFF;
  }));

  Bytes got;
  for (unsigned n = 1; n <= 2; ++n) {
    const Bytes r = Get(n);
    EXPECT_EQ(r.size(), 46u);
    const Bytes d = Fragment(r, n, false);
    got.insert(got.end(), d.begin(), d.end());
  }
  EXPECT_TRUE(TakeEvents().empty());
  const Bytes r3 = Get(3);
  EXPECT_EQ(r3.size(), 26u);
  const Bytes d3 = Fragment(r3, 3, true);
  got.insert(got.end(), d3.begin(), d3.end());
  EXPECT_EQ(got, image_);
  EXPECT_EQ(TakeEvents(), std::vector<uint16_t>{EVENT_OTA_STOP});
  // Asked again, the same report.
  EXPECT_EQ(Get(2), Get(2));

  sim_->sendAppCommand(kNode, {0x7A, 0x07, 0xFF, 0x00, 0x00});
  ASSERT_TRUE(sim_->waitFor([&] { return EventCount() > 0; }));
  EXPECT_EQ(TakeEvents(), std::vector<uint16_t>{EVENT_OTA_SUCCESS});
  sim_->sendAppCommand(kNode, {0x7A, 0x07, 0x01, 0x00, 0x05});
  ASSERT_TRUE(sim_->waitFor([&] { return EventCount() > 0; }));
  EXPECT_EQ(TakeEvents(), std::vector<uint16_t>{EVENT_OTA_FAIL});
}

TEST_F(FirmwareSim, MultipleOfFortyEndsWithAnEmptyLastReportAndOutOfRangeGetsGoUnanswered) {
  LoadImage(80);
  EXPECT_EQ(Fragment(Get(2), 2, false), Bytes(image_.begin() + 40, image_.end()));
  const Bytes r3 = Get(3);
  EXPECT_EQ(r3.size(), 6u);
  EXPECT_TRUE(Fragment(r3, 3, true).empty());
  for (unsigned n : {0u, 4u, 0x7FFFu}) {
    sim_->sendAppCommand(kNode, {0x7A, 0x05, 1, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    EXPECT_TRUE(NextSent(15).empty()) << n;
  }
  // A length past the buffer is cut to what it holds.
  maxaddr = 0xFFFFFFFF;
  const unsigned lastReport = (kFirmwareImageBufferSize - 1) / 40 + 1;
  const Bytes r = Get(lastReport);
  EXPECT_EQ(r.size(), (kFirmwareImageBufferSize - 1) % 40 + 6);
  Fragment(r, lastReport, true);
}

}  // namespace
