// Serial API and auxiliary-controller ("M0") frames on the shared serial port: checksums,
// validation, the UartPacket that carries one frame through the send engine, and the receive parser.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "link/serial_api.h"

struct RFDongle;
struct CmdInfo;

constexpr uint8_t SOF = 0x01;
constexpr uint8_t C_ZWAVE_ACK_FRAME = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t M0_ACK = 0xC5;
constexpr uint8_t M0_HEADER_SET = 0xA5;
constexpr uint8_t M0_HEADER_GET = 0xA1;
constexpr uint8_t M0_HEADER_REPLY = 0x55;
constexpr uint8_t kTxOptions = 0x25;

inline bool IsM0Header(uint8_t b) { return b == M0_HEADER_SET || b == M0_HEADER_GET || b == M0_HEADER_REPLY; }

// Where a waiting sender finds the outcome of its own packet (1 once the answer arrived).
struct WaitSlot {
  std::atomic<uint8_t> result{0};
};

// One frame and its send attributes.
struct UartPacket {
  time_t created = 0;
  uint8_t callbackId = 0;
  uint8_t type = 0;
  uint8_t funcId = 0;
  uint8_t waitReport = 0;
  uint16_t gid = 0;
  uint8_t rawCallback = 0;
  uint8_t endPoint = 0;
  uint8_t isForceSecurity = 0;
  uint8_t s0Opened = 0;  // received: how S0 opened the command (S0Opened, cc/security.h)
  std::vector<uint8_t> frame;
  std::shared_ptr<WaitSlot> slot;  // set by a sender that waits for this packet's answer
};
using UartPacketPtr = std::unique_ptr<UartPacket>;

// Checksums and validation; `n` is the number of bytes available at `f`.
uint8_t ZW_CalcCheckSum(const uint8_t* f, size_t n);
void ZW_FillCheckSum(uint8_t* f, size_t n);
uint8_t M0_CalcSumCheckSum(const uint8_t* f, size_t n);
int IsValidSerialApiFrame(const uint8_t* f, size_t n);
int IsValidM0Frame(const uint8_t* f, size_t n);

// Packets. Both return 1 and fill `out`, or 0.
int CreateZWavePacketFromZWaveCmd(RFDongle* module, UartPacketPtr* out, uint8_t callbackId, uint8_t waitReport,
                                  const CmdInfo* cmd);
int CreateZWavePacketFromRawdata(RFDongle* module, UartPacketPtr* out, uint16_t gid, uint8_t callbackId,
                                 uint8_t waitReport, const uint8_t* frame, size_t n);
UartPacketPtr CopyUartPacket(const UartPacket& p);

// Receive parser: consumes what it acted on; what stays is an incomplete frame for the next call.
size_t PacketParserZwave(const uint8_t* buf, size_t len, RFDongle* module);
size_t ParseM0Frames(const uint8_t* buf, size_t len, RFDongle* module, bool* incomplete);
// Writes bytes to the module's port (acknowledgements, frames); the count written or -1.
long WriteToPort(RFDongle* module, const uint8_t* data, size_t n);
