// Senders of the device-management command classes: Configuration, Association, Multi Channel
// Association, Multi Channel, Version, Manufacturer Specific, Firmware Update Meta Data, Device
// Reset Locally and Application Status.
#include "base/util.h"
#include "cc/send_common.h"
#include "cc/senders.h"
#include "controller.h"
#include "dravonlog.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;

namespace {

// The Configuration Set body after class and command: parameter, size with the default flag in
// bit 7, the value's low `size` bytes most significant first. 0 when the size is not 0, 1, 2 or 4.
size_t ConfigurationSetBody(uint8_t parameter, uint8_t defaultFlag, int32_t value, uint8_t size, uint8_t* out) {
  if (size == 0) size = (value >= -128 && value <= 127) ? 1 : (value >= -32768 && value <= 32767) ? 2 : 4;
  if (size != 1 && size != 2 && size != 4) return 0;
  out[0] = parameter;
  out[1] = static_cast<uint8_t>((defaultFlag ? 0x80 : 0) | size);
  for (uint8_t i = 0; i < size; ++i) out[2 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * (size - 1 - i)));
  return 2u + size;
}

uint8_t ConfigurationSet(int s, uint16_t gid, int ep, uint8_t parameter, uint8_t defaultFlag, int32_t value,
                         uint8_t size) {
  DRAVON_LOG(2, ccsend::kTag, "3. !!!!!! CFG  Set ID:%d, Val:%d size:%d\n", parameter, value, size);
  uint8_t bytes[8] = {0x70, 0x04};
  const size_t n = ConfigurationSetBody(parameter, defaultFlag, value, size, bytes + 2);
  if (!n) {
    DRAVON_LOG(6, ccsend::kTag, "%s size %d refused, gid:%d\n", __func__, size, gid);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  return ep < 0 ? ToNode(s, gid, bytes, 2 + n) : ToEndPoint(s, gid, static_cast<uint8_t>(ep), bytes, 2 + n);
}

}  // namespace

uint8_t SendZWaveConfigurationSet(int s, uint16_t gid, uint8_t parameter, uint8_t defaultFlag, int32_t value,
                                  uint8_t size) {
  return ConfigurationSet(s, gid, -1, parameter, defaultFlag, value, size);
}

uint8_t SendZWaveChannelConfigurationSet(int s, uint16_t gid, uint8_t ep, uint8_t parameter, uint8_t defaultFlag,
                                         int32_t value, uint8_t size) {
  return ConfigurationSet(s, gid, ep, parameter, defaultFlag, value, size);
}

uint8_t SendZWaveConfigurationGet(int s, uint16_t gid, uint8_t parameter) {
  return ToNode(s, gid, {0x70, 0x05, parameter});
}
uint8_t SendZWaveChannelConfigurationGet(int s, uint16_t gid, uint8_t ep, uint8_t parameter) {
  return ToEndPoint(s, gid, ep, {0x70, 0x05, parameter});
}

uint8_t SendZWaveAssociationAdd(int s, uint16_t gid, uint8_t group, uint8_t node) {
  DRAVON_LOG(3, ccsend::kTag, "Association grp:%d, node:%d\n", group, node);
  return ToNode(s, gid, {0x85, 0x01, group, node});
}
uint8_t SendZWaveAssociationGet(int s, uint16_t gid, uint8_t group) { return ToNode(s, gid, {0x85, 0x02, group}); }
uint8_t SendZWaveAssociationRemove(int s, uint16_t gid, uint8_t group, uint8_t node) {
  return ToNode(s, gid, {0x85, 0x04, group, node});
}
uint8_t SendZWaveGetMaxGrouping(int s, uint16_t gid) { return ToNode(s, gid, {0x85, 0x05}); }

// End point 0 names the node in the plain part; any other goes behind the 0x00 marker.
uint8_t SendZWaveChannelAssociationAdd(int s, uint16_t gid, uint8_t group, uint8_t node, uint8_t endPoint) {
  DRAVON_LOG(3, ccsend::kTag, "Association grp:%d, node:%d\n", group, node);
  if (endPoint == 0) return ToNode(s, gid, {0x8E, 0x01, group, node, 0x00});
  return ToNode(s, gid, {0x8E, 0x01, group, 0x00, node, endPoint});
}
uint8_t SendZWaveChannelAssociationGet(int s, uint16_t gid, uint8_t group) {
  return ToNode(s, gid, {0x8E, 0x02, group});
}
uint8_t SendZWaveChannelAssociationRemove(int s, uint16_t gid, uint8_t group, uint8_t node, uint8_t endPoint) {
  return ToNode(s, gid, {0x8E, 0x04, group, 0x00, node, endPoint});
}
uint8_t SendZWaveChannelAssociationGroupingsGet(int s, uint16_t gid) { return ToNode(s, gid, {0x8E, 0x05}); }

uint8_t SendZWaveMultiChannelGetCapability(int s, uint16_t gid, uint8_t ep) {
  --ctl().capability.getcapreportflag;
  return ToNode(s, gid, {0x60, 0x09, ep});
}
uint8_t SendZWaveMultiChannelGetEndPoint(int s, uint16_t gid) { return ToNode(s, gid, {0x60, 0x07}); }

uint8_t SendZWaveVersionGet(int s, uint16_t gid) { return ToNode(s, gid, {0x86, 0x11}); }
uint8_t SendZWaveGetCCVersion(int s, uint16_t gid, uint8_t commandClass) {
  return ToNode(s, gid, {0x86, 0x13, commandClass});
}

uint8_t SendZWaveManufacturerGet(int s, uint16_t gid) { return ToNode(s, gid, {0x72, 0x04}); }
uint8_t SendZWaveManufacturerDeviceSpecificGet(int s, uint16_t gid, uint8_t deviceIdType) {
  return ToNode(s, gid, {0x72, 0x06, deviceIdType});
}

uint8_t SendZWaveMDGet(int s, uint16_t gid) { return ToNode(s, gid, {0x7A, 0x01}); }
uint8_t SendZWaveMDRequestGet(int s, uint16_t gid, const uint8_t params[6]) {
  const uint8_t res = ToNode(s, gid, {0x7A, 0x03, params[0], params[1], params[2], params[3], params[4], params[5]});
  DRAVON_LOG(4, ccsend::kTag, "SendZWaveMDRequestGet ret %d MID1=%d,MID2=%d \n", res, params[0], params[1]);
  return res;
}

// The node may leave the network right after it, so the caller waits a moment.
uint8_t SendZWaveResetLocally(int s, uint16_t gid) {
  const uint8_t res = ToNode(s, gid, {0x5A, 0x01});
  DV_Sleep(500);
  return res;
}

uint8_t SendZWaveApplicationBusy(int s, uint16_t gid) { return ToNode(s, gid, {0x22, 0x01, 0x00, 0x00}); }
uint8_t SendZWaveApplicationRejected(int s, uint16_t gid) { return ToNode(s, gid, {0x22, 0x02, 0x00}); }
