// Commands to the auxiliary controller on the shared serial port (LEDs, watchdog, sound, function
// switch, clock, version, battery, buttons). Values travel doubled; none waits for the reply.
#include <vector>

#include "base/settings.h"
#include "dravonlog.h"
#include "link/aux_controller.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "model/records.h"

namespace {
uint8_t Twice(int v) { return static_cast<uint8_t>(v * 2); }

// The send engine fills the checksum when it makes the packet.
uint8_t SendM0(RFDongle* m, std::vector<uint8_t> f) {
  f.push_back(0);
  f[1] = static_cast<uint8_t>(f.size() - 2);
  return SendZWaveCmdInstantlyByRawData(m, 0, 0, f.data(), f.size());
}
}  // namespace

uint8_t SendSystemLedCommonCmd(RFDongle* m, uint8_t ledId, uint8_t value) {
  DRAVON_LOG(2, TAG_WRAP, "LED Val:%02X\n", Twice(value));
  return SendM0(m, {M0_HEADER_SET, 0, ledId, Twice(value)});
}

uint8_t SendSystemWatchDog(RFDongle* m, uint8_t timeout) {
  std::vector<uint8_t> f = {M0_HEADER_SET, 0, M0_WATCHDOG};
  const auto& guard = SdkSettings::get().watchdogGuard;
  f.insert(f.end(), guard.begin(), guard.end());
  f.push_back(Twice(timeout));
  return SendM0(m, std::move(f));
}

uint8_t SendSystemSound(RFDongle* m, uint8_t style) { return SendM0(m, {M0_HEADER_SET, 0, M0_SOUND, Twice(style)}); }
uint8_t SendSystemFunctionSwitch(RFDongle* m, uint8_t value) {
  return SendM0(m, {M0_HEADER_SET, 0, M0_FUNC_SWITCH, Twice(value)});
}

uint8_t SendSetRTC(RFDongle* m, const struct tm* t) {
  if (!t) return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  return SendM0(m, {M0_HEADER_SET, 0, M0_RTC, Twice(t->tm_year), Twice(t->tm_mon), Twice(t->tm_mday), Twice(t->tm_hour),
                    Twice(t->tm_min), Twice(t->tm_sec)});
}

uint8_t SendGetSystemM0Version(RFDongle* m) { return SendM0(m, {M0_HEADER_GET, 0, M0_SUB_VERSION, 0x00}); }
uint8_t SendGetBatteryState(RFDongle* m) { return SendM0(m, {M0_HEADER_GET, 0, M0_BATTERY_STATE, 0x00}); }
uint8_t SendGetBatteryAdc(RFDongle* m) { return SendM0(m, {M0_HEADER_GET, 0, M0_BATTERY_ADC, 0x00}); }
uint8_t SendGetRTC(RFDongle* m) { return SendM0(m, {M0_HEADER_GET, 0, M0_RTC, 0x00}); }
uint8_t SendSystemGetBtnState(RFDongle* m, uint8_t button) {
  return SendM0(m, {M0_HEADER_GET, 0, M0_BUTTON, static_cast<uint8_t>(button << 4)});
}
