// Version text and build time of the daemon.
#include "firmware_info.h"

const char* const VERSION_STR = "1.90";

const char* GetFirmwareVersion() { return VERSION_STR; }

const char* GetFirmwareDatetime() {
  static const char text[32] = __DATE__ " " __TIME__;
  return text;
}
