// Device Reset Locally and Application Status command classes: senders.
#include "cc/device_reset_locally.h"

#include "base/util.h"
#include "cc/cc.h"

using ccsend::ToNode;

// The node may leave the network right after it, so the caller waits a moment.
uint8_t SendZWaveResetLocally(int s, uint16_t gid) {
  const uint8_t res = ToNode(s, gid, {COMMAND_CLASS_DEVICE_RESET_LOCALLY, DEVICE_RESET_LOCALLY_NOTIFICATION});
  DV_Sleep(500);
  return res;
}

// Status "try again later" with no wait time; the rejected request's status 0.
uint8_t SendZWaveApplicationBusy(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_APPLICATION_STATUS, APPLICATION_BUSY, 0x00, 0x00});
}
uint8_t SendZWaveApplicationRejected(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_APPLICATION_STATUS, APPLICATION_REJECTED_REQUEST, 0x00});
}
