// Frame checksums, validation and the packets that carry frames through the send engine.
#include "link/frame.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "controller.h"
#include "dravonlog.h"
#include "link/aux_controller.h"
#include "link/send_engine.h"
#include "model/records.h"

uint8_t ZW_CalcCheckSum(const uint8_t* f, size_t n) {
  if (!f || n < 2 || f[1] < 3) return 0xFF;
  size_t len = f[1];
  uint8_t c = 0xFF;
  for (size_t i = 1; i <= len && i < n; ++i) c ^= f[i];
  // The auxiliary controller cannot carry 0x01 as its checksum (it would read as SOF).
  if (c == 0x01 && f[0] != SOF) c = 0x00;
  return c;
}

void ZW_FillCheckSum(uint8_t* f, size_t n) {
  if (!f || n < 2) return;
  size_t len = f[1];
  if (len + 2 >= 5 && len + 1 < n) f[len + 1] = ZW_CalcCheckSum(f, n);
}

uint8_t M0_CalcSumCheckSum(const uint8_t* f, size_t n) {
  if (!f || n < 2 || f[1] + 1 < 3) return 0;
  unsigned sum = 0x33;
  for (size_t i = 0; i <= f[1] && i < n; ++i) sum += f[i];
  return static_cast<uint8_t>(sum & 0xFF & 0xFE);
}

int IsValidSerialApiFrame(const uint8_t* f, size_t n) {
  if (!f || n < 2 || f[0] != SOF || f[1] == 0 || static_cast<size_t>(f[1]) + 2 > n) return 0;
  return f[f[1] + 1] == ZW_CalcCheckSum(f, n) ? 1 : 0;
}

int IsValidM0Frame(const uint8_t* f, size_t n) {
  if (!f || n < 2 || !IsM0Header(f[0]) || f[1] == 0 || static_cast<size_t>(f[1]) + 2 > n) return 0;
  uint8_t chk = f[f[1] + 1];
  if (chk == ZW_CalcCheckSum(f, n)) return 1;
  return (ctl().m0.gM0Version.load() < 3 && chk == M0_CalcSumCheckSum(f, n)) ? 1 : 0;
}

int CreateZWavePacketFromZWaveCmd(RFDongle* module, UartPacketPtr* out, uint8_t callbackId, uint8_t waitReport,
                                  const CmdInfo* cmd) {
  if (!module || !out || !cmd) return 0;
  auto p = std::make_unique<UartPacket>();
  const size_t n = cmd->length > sizeof cmd->data ? sizeof cmd->data : cmd->length;
  if (callbackId == 0) callbackId = GetZWavePacketToken(module);
  const uint16_t gid = cmd->toAllNodes ? 0xFF : cmd->gid;
  p->created = WallSeconds();
  p->frame.resize(n + 9);
  uint8_t* f = p->frame.data();
  f[0] = SOF;
  f[1] = static_cast<uint8_t>(n + 7);
  f[2] = 0x00;
  f[3] = FUNC_ID_ZW_SEND_DATA;
  f[4] = GetDeviceIDFromGID(gid);
  f[5] = static_cast<uint8_t>(n);
  memcpy(f + 6, cmd->data, n);
  f[6 + n] = kTxOptions;
  f[7 + n] = callbackId;
  ZW_FillCheckSum(f, p->frame.size());
  p->callbackId = callbackId;
  p->type = 0;
  p->funcId = FUNC_ID_ZW_SEND_DATA;
  p->gid = gid;
  p->waitReport = gid != 0xFF ? waitReport : 0;
  p->endPoint = cmd->endPoint;
  p->isForceSecurity = cmd->isForceSecurity;
  *out = std::move(p);
  return 1;
}

int CreateZWavePacketFromRawdata(RFDongle* module, UartPacketPtr* out, uint16_t gid, uint8_t callbackId,
                                 uint8_t waitReport, const uint8_t* frame, size_t n) {
  if (!module || !out || !frame || n < 2) return 0;
  const size_t total = static_cast<size_t>(frame[1]) + 2;
  if (total > n) return 0;
  auto p = std::make_unique<UartPacket>();
  p->created = WallSeconds();
  p->frame.assign(frame, frame + total);
  ZW_FillCheckSum(p->frame.data(), total);
  p->type = total > 2 ? frame[2] : 0;
  p->funcId = (frame[0] == SOF && total > 3) ? frame[3] : 0;
  p->waitReport = waitReport;
  p->gid = gid;
  if (callbackId) {
    p->callbackId = callbackId;
    p->rawCallback = callbackId >= 11 ? 1 : 0;
  } else {
    p->callbackId = GetZWavePacketToken(module);
  }
  *out = std::move(p);
  return 1;
}

UartPacketPtr CopyUartPacket(const UartPacket& p) {
  auto c = std::make_unique<UartPacket>(p);
  c->slot.reset();
  return c;
}

long WriteToPort(RFDongle* module, const uint8_t* data, size_t n) {
  int fd = module ? module->fd.load() : -1;
  if (fd < 0) return -1;
  ssize_t w;
  do {
    w = ::write(fd, data, n);
  } while (w < 0 && errno == EINTR);
  return w;
}
