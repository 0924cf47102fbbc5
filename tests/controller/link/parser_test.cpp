// The receive parser on byte streams: split frames, ACK/NAK/CAN, auxiliary-controller replies and
// button frames, checksum errors and garbage between frames. Each row feeds its chunks as the serial
// thread would (unconsumed bytes stay in front of the next chunk).
#include <algorithm>
#include <cstring>
#include <string>

#include "controller.h"
#include "core_fixture.h"
#include "dravonlog.h"
#include "link/serial_link.h"

using namespace sdktest;

namespace {

enum class InFlight { None, SendData, M0Frame, NoReplyFunc };

struct Row {
  const char* name;
  std::vector<std::vector<uint8_t>> chunks;
  InFlight inFlight;
  int rfBusyAfter;           // -1: do not check
  size_t leftover;           // bytes not consumed at the end
  size_t zwaveAcks;          // 0x06 written back
  size_t m0Acks;             // 0xC5 written back
  size_t reports;            // application commands that reached the dispatch
};

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::vector<uint8_t>(v.begin() + from, v.begin() + std::min(to, v.size()));
}

class Parser : public CoreTest {
 protected:
  void SetInFlight(InFlight kind) {
    std::lock_guard<std::mutex> g(m_->sendLock);
    if (kind == InFlight::None) return;
    auto p = std::make_unique<UartPacket>();
    if (kind == InFlight::SendData) p->frame = Frame(0x00, 0x13, {0x02, 0x02, 0x20, 0x02, 0x25, 0x0B});
    if (kind == InFlight::M0Frame) p->frame = M0(0xA5, 0x10, {0x02});
    if (kind == InFlight::NoReplyFunc) p->frame = Frame(0x00, 0x03, {0x01});
    p->funcId = p->frame[0] == 0x01 ? p->frame[3] : 0;
    p->gid = 0x0102;
    p->callbackId = 0x0B;
    m_->rfBusy = 1;
    ZWaveFillUartSerialCommandFromPacket(m_, std::move(p));
  }
  // Feeds the chunks; returns what stays unconsumed.
  std::vector<uint8_t> Feed(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> buf;
    for (const auto& c : chunks) {
      buf.insert(buf.end(), c.begin(), c.end());
      const size_t used = PacketParserZwave(buf.data(), buf.size(), m_);
      buf.erase(buf.begin(), buf.begin() + static_cast<long>(used));
    }
    return buf;
  }
  size_t Reports() {
    std::lock_guard<std::mutex> g(m_->receivedListLock);
    return m_->receivedList.size();
  }
};

}  // namespace

TEST_F(Parser, ByteStreams) {
  const auto report = AppCmd(2, {0x20, 0x03, 0xFF});
  const auto version = Frame(0x01, 0x15, {'Z', '-', 'W', 'a', 'v', 'e', ' ', '4', '.', '0', '5', 0, 0x07});
  auto bad = report;
  bad.back() ^= 0x5A;
  const auto led = M0(0x55, 0x11, {0x00});
  const Row rows[] = {
      {"frame split in three", {Slice(report, 0, 2), Slice(report, 2, 6), Slice(report, 6, 99)}, InFlight::None, -1, 0, 1, 0, 1},
      {"frame and the first bytes of the next", {Cat({report, Slice(report, 0, 3)})}, InFlight::None, -1, 3, 1, 0, 1},
      {"frame then ACK, M0 frame in flight", {Cat({report, {0x06}})}, InFlight::M0Frame, 0, 0, 1, 0, 1},
      {"lone NAK keeps the frame in flight", {{0x15}}, InFlight::SendData, 1, 0, 0, 0, 0},
      {"lone CAN keeps the frame in flight", {{0x18}}, InFlight::SendData, 1, 0, 0, 0, 0},
      {"lone ACK, send data awaits its callback", {{0x06}}, InFlight::SendData, 1, 0, 0, 0, 0},
      {"lone ACK ends a frame without reply", {{0x06}}, InFlight::NoReplyFunc, 0, 0, 0, 0, 0},
      {"lone 0xC5 ends an auxiliary frame", {{0xC5}}, InFlight::M0Frame, 0, 0, 0, 0, 0},
      {"lone SOF waits", {{0x01}}, InFlight::None, -1, 1, 0, 0, 0},
      {"two bytes of noise consumed", {{0x33, 0x44}}, InFlight::None, -1, 0, 0, 0, 0},
      {"bad checksum skipped, no ACK", {Cat({bad, report})}, InFlight::None, -1, 0, 1, 0, 1},
      {"garbage around frames", {Cat({{0x00, 0x77, 0x13}, report, {0xFE, 0x02}, report})}, InFlight::None, -1, 0, 2, 0, 2},
      {"zero length skipped", {Cat({{0x01, 0x00}, report})}, InFlight::None, -1, 0, 1, 0, 1},
      {"module response", {version}, InFlight::None, -1, 0, 1, 0, 0},
      {"auxiliary reply acknowledged", {led}, InFlight::None, -1, 0, 0, 1, 0},
      {"auxiliary reply split", {Slice(led, 0, 2), Slice(led, 2, 9)}, InFlight::None, -1, 0, 0, 1, 0},
      {"auxiliary header then silence", {{0x55}}, InFlight::None, -1, 1, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SetUp();
    OpenPort();
    AddNode(2);  // reports count when their node has a record
    SetInFlight(r.inFlight);
    const auto left = Feed(r.chunks);
    const auto written = Written();
    EXPECT_EQ(left.size(), r.leftover) << r.name;
    EXPECT_EQ(std::count(written.begin(), written.end(), 0x06), static_cast<long>(r.zwaveAcks)) << r.name;
    EXPECT_EQ(std::count(written.begin(), written.end(), 0xC5), static_cast<long>(r.m0Acks)) << r.name;
    EXPECT_EQ(Reports(), r.reports) << r.name;
    if (r.rfBusyAfter >= 0) {
      EXPECT_EQ(m_->rfBusy, r.rfBusyAfter) << r.name;
    }
    TearDown();
  }
}

TEST_F(Parser, ModuleAndAuxiliaryFactsAreStored) {
  OpenPort();
  Feed({Frame(0x01, 0x15, {'Z', '-', 'W', 'a', 'v', 'e', ' ', '4', '.', '0', '5', 0, 0x07})});
  EXPECT_EQ(m_->libver, 7);
  EXPECT_STREQ(m_->appverstr, " 4.05");
  ctl().m0.gSystemLedAround = 1;
  Feed({M0(0x55, 0x11, {0x00}), M0(0x55, 0xC3, {0x06})});
  EXPECT_EQ(ctl().m0.gSystemLedAround, 0);
  EXPECT_EQ(ctl().m0.gM0Version, 3);
  // Button 0x8A: index 0, nibble 5, pressed.
  Feed({M0(0x55, 0x15, {0x8A})});
  EXPECT_EQ(ctl().m0.gSystemButton1, 0x51);
  EXPECT_EQ(ctl().m0.gSystemButtonStatus & 1, 1);
  Feed({M0(0x55, 0xE2, {2 * 24, 2 * 3, 2 * 9, 2 * 13, 2 * 45, 2 * 7})});
  std::lock_guard<std::mutex> g(ctl().m0.gTM_RtcLock);
  EXPECT_EQ(ctl().m0.gTM_Rtc.tm_year, 124);
  EXPECT_EQ(ctl().m0.gTM_Rtc.tm_mon, 2);
  EXPECT_EQ(ctl().m0.gTM_Rtc.tm_mday, 9);
  EXPECT_EQ(ctl().m0.gTM_Rtc.tm_sec, 7);
}

TEST_F(Parser, TransmitCallbackOfTheFrameInFlightEndsIt) {
  OpenPort();
  SetInFlight(InFlight::SendData);
  Feed({Frame(0x01, 0x13, {0x01}), Frame(0x00, 0x13, {0x0B, 0x00})});
  EXPECT_EQ(m_->rfBusy, 0);
  EXPECT_EQ(m_->retryWait, -1);
  // A callback with another id is not the frame in flight's.
  SetInFlight(InFlight::SendData);
  Feed({Frame(0x00, 0x13, {0x0C, 0x00})});
  EXPECT_EQ(m_->rfBusy, 1);
  // A failed transmission ends the transaction at once.
  Feed({Frame(0x00, 0x13, {0x0B, 0x01})});
  EXPECT_EQ(m_->rfBusy, 0);
}

TEST_F(Parser, SecurityFramesAreNeverDumped) {
  OpenPort();
  std::vector<uint8_t> keySet = {0x98, 0x06};
  for (int i = 0; i < 16; ++i) keySet.push_back(static_cast<uint8_t>(0xA0 + i));
  Feed({AppCmd(2, keySet)});
  const int n = setLastLogNum(200);
  bool sawFrame = false;
  for (int i = 0; i < n; ++i) {
    DravonLog* rec = dravon_log_driver_read();
    if (!rec) break;
    const std::string msg = rec->msg ? rec->msg : "";
    if (msg.find("security") != std::string::npos) sawFrame = true;
    EXPECT_EQ(msg.find("A3 A4 A5"), std::string::npos) << msg;
    freeDravonLog(rec);
  }
  EXPECT_TRUE(sawFrame);
}
