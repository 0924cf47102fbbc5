// The receive parser of the serial thread: turns the byte stream into auxiliary-controller frames,
// acknowledgement bytes and Serial API frames, acknowledges what it accepts, and hands Serial API
// frames to the classification and the receive dispatch. Never blocks; what it leaves unconsumed is
// an incomplete frame for the next call.
#include <sys/time.h>

#include "cc/command_classes.h"
#include "cc/user_code.h"
#include "dravonlog.h"
#include "link/aux_controller.h"
#include "link/receive_dispatch.h"
#include "link/serial_link.h"
#include "model/records.h"

namespace {

void HandleAckByte(RFDongle* m, const char* text) {
  bool awaitsReply;
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    awaitsReply = m->inFlight && m->expectsReply && m->inFlightFuncId != 0;
  }
  if (awaitsReply) return;
  DRAVON_LOG(2, TAG_UART, "%s", text);
  m->rfBusy = 0;
}

bool HandleControlByte(RFDongle* m, uint8_t b, const char* ackText) {
  if (b == NAK || b == CAN) {
    DRAVON_LOG(2, TAG_UART, "UartRead got %s\n", b == NAK ? "NAK" : "CAN");
    return true;
  }
  if (b == C_ZWAVE_ACK_FRAME || b == M0_ACK) {
    HandleAckByte(m, ackText);
    return true;
  }
  return false;
}

// The security class can carry the network key, user-code and keypad frames a code: such frames are
// logged by header and length only.
bool IsSecurityFrame(const uint8_t* f, size_t n) {
  if (n > 7 && f[3] == FUNC_ID_APPLICATION_COMMAND_HANDLER && f[7] == COMMAND_CLASS_SECURITY) return true;
  return n > 8 && f[3] == FUNC_ID_APPLICATION_COMMAND_HANDLER_BRIDGE && f[8] == COMMAND_CLASS_SECURITY;
}

void HandleSerialFrame(RFDongle* m, const uint8_t* f, size_t n) {
  if (IsSecurityFrame(f, n) || CarriesUserCode(f, n))
    DRAVON_LOG(2, TAG_UART, "HexDump: %02X %02X %02X %02X ... (%d bytes, security)\n", f[0], f[1], f[2], f[3],
               static_cast<int>(n));
  else
    PrintHexArray(f, n);
  DRAVON_LOG(2, TAG_UART, "Z-Wave got 1 Packet.\n");
  m->lastFrameStartUs = 0;
  const uint8_t ack = C_ZWAVE_ACK_FRAME;
  WriteToPort(m, &ack, 1);
  DRAVON_LOG(2, TAG_UART, "Send ACK.\n");
  uint16_t gid = 0;
  const int code = GetTokenFromWaitQueue(m, f, n, &gid);
  if (code == SP_TOKEN_TRANSACTION_END) return;
  if (code == SP_TOKEN_SEND_DATA_FINISH) {
    bool waitsReport;
    {
      std::lock_guard<std::mutex> g(m->sendLock);
      waitsReport = m->inFlight && m->inFlight->waitReport;
    }
    if (!waitsReport) {
      DRAVON_LOG(2, TAG_UART, "Got SP_TOKEN_SEND_DATA_FINISH and no wait.\n");
      m->rfBusy = 0;
    }
    return;
  }
  UartPacketPtr p;
  if (!CreateZWavePacketFromRawdata(m, &p, gid, static_cast<uint8_t>(code), 0, f, n)) {
    DRAVON_LOG(2, TAG_UART, "UartRead Packet Parse, CreateZWavePacket failed.\n");
    return;
  }
  DRAVON_LOG(2, TAG_UART, "UartRead Got Packet: %d, token:%d, uid:%d\n", static_cast<int>(n), code, gid);
  HandleZwaveSerialPacket(m, p.get());
}

}  // namespace

size_t ParseM0Frames(const uint8_t* buf, size_t len, RFDongle* m, bool* incomplete) {
  *incomplete = false;
  if (len < 2) return 0;
  size_t i = 0, lastEnd = 0;
  while (i < len) {
    if (!IsM0Header(buf[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= len || i + buf[i + 1] + 2 > len) {
      *incomplete = true;
      return i;
    }
    const size_t total = static_cast<size_t>(buf[i + 1]) + 2;
    if (buf[i + 1] == 0 || !IsValidM0Frame(buf + i, total)) {
      ++i;
      continue;
    }
    const uint8_t ack = M0_ACK;
    WriteToPort(m, &ack, 1);
    HandleDravonSerialData(buf + i, total);
    i += total;
    lastEnd = i;
  }
  return lastEnd;
}

size_t PacketParserZwave(const uint8_t* buf, size_t len, RFDongle* m) {
  if (!m) {
    DRAVON_LOG(6, TAG_UART, "%s dongle is NULL.\n", __func__);
    return 0;
  }
  if (!buf || len == 0) return 0;
  bool m0Incomplete = false;
  const size_t m0Pos = ParseM0Frames(buf, len, m, &m0Incomplete);
  if (len == 1) {
    if (HandleControlByte(m, buf[0], "Get DRAVON ACK and ClearDongleRFBusy\n")) return 1;
    return (buf[0] == SOF || IsM0Header(buf[0])) ? 0 : 1;
  }
  size_t i = 0, lastEnd = 0;
  while (i < len) {
    const uint8_t b = buf[i];
    if (HandleControlByte(m, b, "Get ZWAVE ACK and ClearDongleRFBusy\n")) {
      ++i;
      continue;
    }
    if (b != SOF) {
      ++i;
      continue;
    }
    DRAVON_LOG(2, TAG_UART, "UartRead: Found Header start:%d, len:%d\n", static_cast<int>(i), static_cast<int>(len));
    m->lastFrameStartUs = MonoMicros();
    if (i + 1 >= len || i + buf[i + 1] + 2 > len) {
      DRAVON_LOG(3, TAG_UART, "UartRead Packet Parse, Not Enough Data.\n");
      return i;
    }
    const size_t total = static_cast<size_t>(buf[i + 1]) + 2;
    if (buf[i + 1] == 0) {
      DRAVON_LOG(6, TAG_UART, "UartRead Packet Parse, Len to small. -->%d\n", 0);
      ++i;
      continue;
    }
    if (!IsValidSerialApiFrame(buf + i, total)) {
      DRAVON_LOG(6, TAG_UART, "UartRead Packet Parse, packet not valid.\n");
      ++i;
      continue;
    }
    HandleSerialFrame(m, buf + i, total);
    i += total;
    lastEnd = i;
  }
  if (m0Incomplete && m0Pos >= lastEnd) return m0Pos;
  return len;
}
