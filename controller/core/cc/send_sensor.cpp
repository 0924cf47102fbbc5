// Senders of the Meter, Binary Sensor, Multilevel Sensor, Notification, Battery and Wake Up
// command classes.
#include "cc/send_common.h"
#include "cc/senders.h"
#include "model/records.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;

void FillMeterGet(CmdInfo* cmd, uint16_t gid, uint8_t scale) {
  ccsend::Fill(cmd, gid, {0x32, 0x01, static_cast<uint8_t>((scale & 7) << 3)});
}

void FillSensorMultilevelGet(CmdInfo* cmd, uint16_t gid) { ccsend::Fill(cmd, gid, {0x31, 0x04}); }

uint8_t SendZWaveMeterGet(int s, uint16_t gid, uint8_t scale) {
  CmdInfo cmd;
  FillMeterGet(&cmd, gid, scale);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

uint8_t SendZWaveChannelMeterGet(int s, uint16_t gid, uint8_t ep) { return ToEndPoint(s, gid, ep, {0x32, 0x01}); }
uint8_t SendZWaveGetSensorBinarySupport(int s, uint16_t gid) { return ToNode(s, gid, {0x30, 0x01}); }
uint8_t SendZWaveSensorBinaryGet(int s, uint16_t gid) { return ToNode(s, gid, {0x30, 0x02}); }
uint8_t SendZWaveGetSensorMultilevelSupport(int s, uint16_t gid) { return ToNode(s, gid, {0x31, 0x01}); }

uint8_t SendZWaveSensorMultilevelGet(int s, uint16_t gid) {
  CmdInfo cmd;
  FillSensorMultilevelGet(&cmd, gid);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

uint8_t SendZWaveNotificationSupportedGet(int s, uint16_t gid) { return ToNode(s, gid, {0x71, 0x07}); }
uint8_t SendZWaveBatteryGet(int s, uint16_t gid) { return ToNode(s, gid, {0x80, 0x02}); }

// The node is told to send its Wake Up Notification to the module's own node.
uint8_t SendZWaveWakeupIntervalSet(int s, uint16_t gid, uint32_t seconds) {
  RFDongle* module = GetDongleFromGlobalDeviceID(gid);
  const uint8_t own = module ? module->nodeid.load() : 0;
  return ToNode(s, gid,
                {0x84, 0x04, static_cast<uint8_t>(seconds >> 16), static_cast<uint8_t>(seconds >> 8),
                 static_cast<uint8_t>(seconds), own});
}

uint8_t SendZWaveWakeupIntervalGet(int s, uint16_t gid) { return ToNode(s, gid, {0x84, 0x05}); }
uint8_t SendZWaveWakeupNoMoreInfo(int s, uint16_t gid) { return ToNode(s, gid, {0x84, 0x08}); }
