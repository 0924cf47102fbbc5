// Senders of the Basic, Binary Switch, Multilevel Switch, All Switch, Color Switch and Central
// Scene command classes.
#include <initializer_list>

#include "cc/send_common.h"
#include "cc/senders.h"
#include "controller.h"
#include "dravonlog.h"
#include "model/records.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;

namespace {
constexpr uint32_t kSmartSwitchCode = 0x0101FE12;
constexpr uint16_t kSwitchAllFirstGid = 258, kSwitchAllLastGid = 405;
}  // namespace

void FillBasicGet(CmdInfo* cmd, uint16_t gid) { ccsend::Fill(cmd, gid, {0x20, 0x02}); }
void FillSwitchBinaryGet(CmdInfo* cmd, uint16_t gid) { ccsend::Fill(cmd, gid, {0x25, 0x02}); }

uint8_t SendZWaveBasicSet(int s, uint16_t gid, uint8_t value) { return ToNode(s, gid, {0x20, 0x01, value}); }
uint8_t SendZWaveChannelBasicSet(int s, uint16_t gid, uint8_t ep, uint8_t value) {
  return ToEndPoint(s, gid, ep, {0x20, 0x01, value});
}

uint8_t SendZWaveBasicGet(int s, uint16_t gid) {
  CmdInfo cmd;
  FillBasicGet(&cmd, gid);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

uint8_t SendZWaveChannelBasicGet(int s, uint16_t gid, uint8_t ep) { return ToEndPoint(s, gid, ep, {0x20, 0x02}); }

uint8_t SendZWaveBasicReport(int s, uint16_t gid, uint8_t value) {
  DRAVON_LOG(4, ccsend::kTag, "3 Basic report pDevice->gid=%d  pChInfo->basicValue=%d\n", gid, value);
  return ToNode(s, gid, {0x20, 0x03, value});
}

uint8_t SendZWaveSwitchBinarySet(int s, uint16_t gid, uint8_t value) { return ToNode(s, gid, {0x25, 0x01, value}); }
uint8_t SendZWaveChannelSwitchBinarySet(int s, uint16_t gid, uint8_t ep, uint8_t value) {
  return ToEndPoint(s, gid, ep, {0x25, 0x01, value});
}

uint8_t SendZWaveSwitchBinaryGet(int s, uint16_t gid) {
  CmdInfo cmd;
  FillSwitchBinaryGet(&cmd, gid);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

uint8_t SendZWaveChannelSwitchBinaryGet(int s, uint16_t gid, uint8_t ep) {
  return ToEndPoint(s, gid, ep, {0x25, 0x02});
}

uint8_t SendZWaveSwitchMultilevelSet(int s, uint16_t gid, uint8_t value) { return ToNode(s, gid, {0x26, 0x01, value}); }
uint8_t SendZWaveChannelSwitchMultilevelSet(int s, uint16_t gid, uint8_t ep, uint8_t value) {
  return ToEndPoint(s, gid, ep, {0x26, 0x01, value});
}
uint8_t SendZWaveSwitchMultilevelStop(int s, uint16_t gid, uint8_t value) {
  return ToNode(s, gid, {0x26, 0x05, value});
}
uint8_t SendZWaveSwitchMultilevelGet(int s, uint16_t gid) { return ToNode(s, gid, {0x26, 0x02}); }
uint8_t SendZWaveChannelMutilevelGet(int s, uint16_t gid, uint8_t ep) { return ToEndPoint(s, gid, ep, {0x26, 0x02}); }

uint8_t SendZWaveSwitchAllSet(int s, uint16_t gid, uint8_t mode) { return ToNode(s, gid, {0x27, 0x01, mode}); }
uint8_t SendZWaveSwitchAllGet(int s, uint16_t gid) { return ToNode(s, gid, {0x27, 0x02}); }

// Switch All On turns relay 1 of every smart switch that takes part in Switch All on.
uint8_t SendZWaveSwitchAllONOFF(int s, RFDongle* module, uint16_t gid, int on) {
  for (uint16_t g = kSwitchAllFirstGid; g <= kSwitchAllLastGid; ++g) {
    if (!on) {
      ctl().switches.KVRDJ1[g] = 0;
      continue;
    }
    DevInfoPtr device = GetDeviceFromDongle(module, g);
    if (!device || device->globalProductCode != kSmartSwitchCode) continue;
    ChInfoPtr base = GetChannelFromDevice(device, 0);
    if (!base || base->switchAllMode != 255) continue;
    ctl().switches.KVRDJ1[g] = 1;
    DRAVON_LOG(4, ccsend::kTag, "switch all ON UID=%d \n", g);
  }
  CmdInfo cmd;
  ccsend::Fill(&cmd, gid, {0x27, static_cast<uint8_t>(on ? 0x04 : 0x05)});
  cmd.toAllNodes = true;
  return SendZWaveCmdAutoCheck(&cmd, s);
}

uint8_t SendZWaveSwitchColorget(int s, uint16_t gid, uint8_t componentId) {
  return ToNode(s, gid, {0x33, 0x03, componentId});
}

uint8_t SendZWaveSwitchColorset(int s, uint16_t gid, const uint8_t idValuePairs[10]) {
  uint8_t bytes[13] = {0x33, 0x05, 0x05};
  for (int i = 0; i < 10; ++i) bytes[3 + i] = idValuePairs[i];
  return ToNode(s, gid, bytes, sizeof bytes);
}

uint8_t SendZWavecentralSceneConfigurationsetV3(int s, uint16_t gid, uint8_t settings) {
  return ToNode(s, gid, {0x5B, 0x04, settings});
}
uint8_t SendZWavecentralSceneConfigurationgetV3(int s, uint16_t gid) { return ToNode(s, gid, {0x5B, 0x05}); }
