// Frame checksums and validation, CRC-16 check values, and the request builders' bytes on the wire.
#include <cstring>
#include <functional>
#include <string>

#include "cc/crc16_encap.h"
#include "controller.h"
#include "core_fixture.h"
#include "link/requests.h"

using namespace sdktest;

TEST(Checksum, SerialApiAndAuxiliaryFrames) {
  struct Row {
    std::vector<uint8_t> frame;
    uint8_t m0Version;
    bool serialValid, m0Valid;
  };
  const Row rows[] = {
      // The probe: 0xFF ^ 0x03 ^ 0x00 ^ 0x15 = 0xE9.
      {{0x01, 0x03, 0x00, 0x15, 0xE9}, 3, true, false},
      {{0x01, 0x03, 0x00, 0x15, 0xE8}, 3, false, false},
      {{0x01, 0x00, 0x00}, 3, false, false},
      // An auxiliary frame whose XOR comes out as 0x01 carries 0x00 instead, and only 0x00 passes.
      {{0xA5, 0x03, 0x10, 0xED, 0x00}, 3, false, true},
      {{0xA5, 0x03, 0x10, 0xED, 0x01}, 3, false, false},
      // Additive checksum (0x33 + sum) & 0xFE is accepted from firmware below version 3 only.
      {{0x55, 0x03, 0x10, 0x02, static_cast<uint8_t>((0x33 + 0x55 + 0x03 + 0x10 + 0x02) & 0xFE)}, 2, false, true},
      {{0x55, 0x03, 0x10, 0x02, static_cast<uint8_t>((0x33 + 0x55 + 0x03 + 0x10 + 0x02) & 0xFE)}, 3, false, false},
  };
  for (const auto& r : rows) {
    ctl().m0.gM0Version = r.m0Version;
    EXPECT_EQ(IsValidSerialApiFrame(r.frame.data(), r.frame.size()), r.serialValid ? 1 : 0);
    EXPECT_EQ(IsValidM0Frame(r.frame.data(), r.frame.size()), r.m0Valid ? 1 : 0);
  }
  ctl().m0.gM0Version = 0;
  const uint8_t shortLen[] = {0x01, 0x02, 0x00, 0x00};
  EXPECT_EQ(ZW_CalcCheckSum(shortLen, sizeof shortLen), 0xFF);
}

TEST(Crc16, CheckValues) {
  const std::string digits = "123456789", abc = "abc";
  EXPECT_EQ(ZW_CreateCrc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size(), nullptr, 0), 0xE5CC);
  EXPECT_EQ(ZW_CreateCrc16(reinterpret_cast<const uint8_t*>(abc.data()), abc.size(), nullptr, 0), 0x8CDA);
  // Two blocks run the register in order: the same as one.
  EXPECT_EQ(ZW_CreateCrc16(reinterpret_cast<const uint8_t*>(digits.data()), 4,
                           reinterpret_cast<const uint8_t*>(digits.data()) + 4, 5),
            0xE5CC);
  const uint8_t head[] = {0x56, 0x01}, basicGet[] = {0x20, 0x02};
  EXPECT_EQ(ZW_CreateCrc16(head, 2, basicGet, 2), 0x4D26);
}

class Requests : public CoreTest {
 protected:
  // The frame a builder queues; a builder that waits for its answer times out on the manual clock.
  std::vector<uint8_t> Sent(const std::function<void()>& build) {
    RunAdvancing([&] {
      build();
      return 0;
    }, std::chrono::milliseconds(100));
    auto q = QueuedFrames();
    std::lock_guard<std::mutex> g(m_->sendLock);
    m_->sendQueue.clear();
    return q.empty() ? std::vector<uint8_t>{} : q.back();
  }
};

TEST_F(Requests, FramesOnTheWire) {
  OpenPort();
  uint8_t data[128];
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i);
  struct Row {
    const char* name;
    std::function<void()> build;
    std::vector<uint8_t> head;  // the frame's first bytes
    size_t size;
  };
  const Row rows[] = {
      {"nvm write", [&] { SendZWaveNVMBackupWrite(m_, 0x0A40, data, 128); }, {0x01, 0x87, 0x00, 0x2E, 0x02, 0x80, 0x0A, 0x40, 0x00, 0x01}, 137},
      {"node info", [&] { SendZWaveAppNodeInfoCmd(m_); },
       {0x01, 0x12, 0x00, 0x03, 0x03, 0x02, 0x07, 0x0B, 0x5E, 0x22, 0x72, 0x86, 0x5A, 0x98, 0x85, 0x8F, 0x59, 0x73, 0x56}, 20},
      {"button 3", [&] { SendSystemGetBtnState(m_, 3); }, {0xA1, 0x03, 0x15, 0x30}, 5},
      {"led 100", [&] { SendSystemLedCommonCmd(m_, 0x10, 100); }, {0xA5, 0x03, 0x10, 200}, 5},
      {"ext buffer write", [&] { SendZWaveWriteExtMemoryFromBuffer(m_, 0x010203, data); }, {0x01, 0x88, 0x00, 0x2B, 0x01, 0x02, 0x03, 0x00, 0x80, 0x00}, 138},
      {"watchdog", [&] { SendSystemWatchDog(m_, 30); }, {0xA5, 0x0A, 0xE1}, 12},
      {"set suc", [&] { SendZWaveSetSucCmd(m_, 0x0105, 1, 1); }, {0x01, 0x08, 0x00, 0x54, 0x05, 0x01, 0x01, 0x01}, 10},
  };
  for (const auto& r : rows) {
    const auto f = Sent(r.build);
    ASSERT_EQ(f.size(), r.size) << r.name;
    EXPECT_TRUE(std::equal(r.head.begin(), r.head.end(), f.begin())) << r.name;
    const int valid = f[0] == 0x01 ? IsValidSerialApiFrame(f.data(), f.size()) : IsValidM0Frame(f.data(), f.size());
    EXPECT_EQ(valid, 1) << r.name;
  }
}

TEST_F(Requests, CallbackIdsAndTheLongWaitOfSetDefault) {
  OpenPort();
  m_->token = 42;
  const auto f = Sent([&] { SendZWaveSetDefault(m_); });
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[4], 42);  // the callback id under which it is sent
  // SET_DEFAULT waits up to 15 s; other requests 3 s.
  m_->sendQueue.clear();
  const auto start = clock_.now();
  RunAdvancing([&] { return SendZWaveSetDefault(m_); }, std::chrono::milliseconds(100));
  EXPECT_GE(clock_.now() - start, std::chrono::seconds(15));
}

TEST_F(Requests, StopOfInclusionTurnsTheAroundLedOnOnce) {
  OpenPort();
  gpSystemDongle = m_;
  ctl().m0.gSystemLedAround = 0;
  RunAdvancing([&] { return SendZWaveBindDeviceCmd(m_, 5); }, std::chrono::milliseconds(100));
  auto q = QueuedFrames();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0], M0(0xA5, 0x11, {0x02}));
  EXPECT_EQ(q[1][3], 0x4A);
  EXPECT_EQ(ctl().m0.gSystemLedAround, 1);
  m_->sendQueue.clear();
  RunAdvancing([&] { return SendZWaveBindDeviceCmd(m_, 5); }, std::chrono::milliseconds(100));
  q = QueuedFrames();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0][3], 0x4A);
}

TEST_F(Requests, NodeInformationRequestParkedOrSentNow) {
  OpenPort();
  AddNode(2, true);
  EXPECT_EQ(SendZWaveRequestNifCmd(0x0102, 1), 1);
  EXPECT_EQ(m_->parkedList.size(), 1u);
  EXPECT_TRUE(QueuedFrames().empty());
  Sent([&] { SendZWaveRequestNifCmd(0x0102, 0); });
  EXPECT_EQ(m_->parkedList.size(), 1u);
  EXPECT_EQ(SendZWaveRequestNifCmd(0x0202, 0), ZWAVE_SEND_CMD_RESULT_INTER_ERR);  // module 2 has no port
}
