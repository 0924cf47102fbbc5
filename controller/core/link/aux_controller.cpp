// Replies of the auxiliary controller: LED states, buttons, battery, sound, function switch,
// versions and its real-time clock.
#include "link/aux_controller.h"

#include <cstdio>

#include "base/util.h"
#include "controller.h"
#include "dravonlog.h"
#include "hooks.h"
#include "link/frame.h"


void HandleDravonSerialData(const uint8_t* f, size_t n) {
  if (!f || n < 3) return;
  const uint8_t len = f[1], cmd = f[2];
  if ((cmd == M0_TRACE || cmd == M0_RTC) && len > 1 && n > 3) printf("%d\n", f[3]);
  if (f[0] != M0_HEADER_REPLY || len < 3 || n < 4) return;
  const uint8_t v = f[3] >> 1;
  switch (cmd) {
    case M0_LED_LOGO: ctl().m0.gSystemLedLogo = v; break;
    case M0_LED_AROUND: ctl().m0.gSystemLedAround = v; break;
    case M0_LED_MISC: ctl().m0.gSystemLedMisc = v; break;
    case M0_BATTERY_STATE: ctl().m0.gBatteryState = v; break;
    case M0_BATTERY_ADC: ctl().m0.gBatteryAdc = v; break;
    case M0_SOUND: ctl().m0.gSoundStyle = v; break;
    case M0_FUNC_SWITCH: ctl().m0.gM0FuncSwitch = v; break;
    case M0_MAIN_VERSION: ctl().m0.gM0MainVersion = v; break;
    case M0_SUB_VERSION:
      ctl().m0.gM0Version = v;
      DRAVON_LOG(2, TAG_UART, "Got M0 Sub Version. %d\n", v);
      break;
    case M0_BUTTON: {
      const uint8_t raw = f[3];
      ctl().m0.gLastBtnState = raw;
      const unsigned index = (raw & 0x7F) >> 4;
      const uint8_t pressed = (raw & 0x80) ? 1 : 0;
      const uint8_t value = static_cast<uint8_t>(((raw & 0x0F) >> 1) * 16 + pressed);
      std::atomic<uint8_t>* buttons[] = {&ctl().m0.gSystemButton1, &ctl().m0.gSystemButton2, &ctl().m0.gSystemButton3};
      if (index < 3) {
        *buttons[index] = value;
        uint8_t status = ctl().m0.gSystemButtonStatus;
        ctl().m0.gSystemButtonStatus = pressed ? (status | (1u << index)) : (status & ~(1u << index));
      }
      controllerHooks().dravon_dbus_signal_buttom_status_change(
          ctl().m0.gSystemButton1 & 1, ctl().m0.gSystemButton2 & 1, ctl().m0.gSystemButton3 & 1);
      break;
    }
    case M0_RTC: {
      if (len < 8 || n < 9) return;
      std::lock_guard<std::mutex> g(ctl().m0.gTM_RtcLock);
      ctl().m0.gTM_Rtc.tm_year = (f[3] >> 1) + 100;
      const int month = f[4] >> 1;
      ctl().m0.gTM_Rtc.tm_mon = month ? month - 1 : 0;
      ctl().m0.gTM_Rtc.tm_mday = f[5] >> 1;
      ctl().m0.gTM_Rtc.tm_hour = f[6] >> 1;
      ctl().m0.gTM_Rtc.tm_min = f[7] >> 1;
      ctl().m0.gTM_Rtc.tm_sec = f[8] >> 1;
      break;
    }
    default:
      break;
  }
}
