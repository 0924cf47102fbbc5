// Service switches and system settings: telnet and FTP, the platform's configuration reset, test
// mode, host name, language, customer edition, restart, the Z-Wave module's serial port, and the
// copy of the flash partitions to removable media.
#include <httpd.h>  // first: the other server headers build on it

#include <http_protocol.h>

#include <cstring>

#include "board.h"
#include "command_line.h"
#include "dbus_client.h"
#include "keyword_support.h"
#include "keywords.h"
#include "platform.h"

namespace dravon::webapi {
namespace {

int32_t stop_tracking(request_rec* r, int32_t on) {
  return apache_dbus_send_int_ret_int(r, on, {kWatchdogBus, kWatchdogIface, "stopTracking", 1000});
}

bool is(const char* text, const char* word) { return text && std::strcmp(text, word) == 0; }

// Partition 4 holds the controller's device database and the Z-Wave network key; partitions 2, 3
// and 6 the settings, the factory data and the gateway's data. The folder name is fixed.
constexpr const char* kBackupLines[] = {
    "cp /dev/mtd4 /media/systeminfo",
    "cp /dev/mtd6 /media/DravonData",
    "cp /dev/mtd2 /media/config",
    "cp /dev/mtd3 /media/factory",
    "mkdir /media/sda1/KVQB",
    "cp /dev/mtd4 /media/sda1/KVQB/systeminfo",
    "cp /dev/mtd6 /media/sda1/KVQB/DravonData",
    "cp /dev/mtd2 /media/sda1/KVQB/config",
    "cp /dev/mtd3 /media/sda1/KVQB/factory",
    "mkdir /media/mmcblk0p1/KVQB",
    "cp /dev/mtd4 /media/mmcblk0p1/KVQB/systeminfo",
    "cp /dev/mtd6 /media/mmcblk0p1/KVQB/DravonData",
    "cp /dev/mtd2 /media/mmcblk0p1/KVQB/config",
    "cp /dev/mtd3 /media/mmcblk0p1/KVQB/factory",
};

}  // namespace

int enableTelnetd(request_rec* r, const char* value) {
  if (is(value, "1"))
    platform_do_system(r, "telnetd &", 5000);
  else if (is(value, "0"))
    platform_do_system(r, "killall telnetd", 5000);
  else
    return 0;
  return 1;
}

// A stored text other than "1" or "0" stays stored and fails.
int enableFtpd(request_rec* r, const char* value) {
  if (!set_setting(r, "enableFtpd", value)) return 0;
  const char* stored = platform_nvram_get(r, "enableFtpd");
  platform_nvram_commit(r);
  int result = 1;
  if (is(stored, "1"))
    platform_do_system(r, "ftpd.sh &", 5000);
  else if (is(stored, "0"))
    platform_do_system(r, "killall inetd", 5000);
  else
    result = 0;
  print_text(r, stored);
  return result;
}

int resetPlatformConfig(request_rec* r, const char* value) {
  apache_dbus_send_str_ret_int(r, value, {kPlatformBus, kPlatformConfig, "reset", 150000});
  return 1;
}

int setTestMode(request_rec* r, const char* value) {
  if (!store_setting(r, "testmode", value)) return 0;
  return print_setting(r, "testmode");
}
int getTestMode(request_rec* r, const char*) { return print_setting(r, "testmode"); }

// The kernel's refusal (a name too long) is not reported.
int setHostName(request_rec* r, const char* value) {
  if (!store_setting(r, "HostName", value)) return 0;
  board::set_host_name(value);
  return 1;
}
int getHostName(request_rec* r, const char*) { return print_setting(r, "HostName"); }

int setLanguage(request_rec* r, const char* value) { return store_setting(r, "language", value) ? 1 : 0; }
int getLanguage(request_rec* r, const char*) { return print_setting(r, "language"); }

// The platform restarts the gateway into the new edition.
int setCustomerName(request_rec* r, const char* value) {
  if (!store_setting(r, "customerName", value)) return 0;
  apache_dbus_send_int_ret_int(r, 3, {kPlatformBus, kPlatformAdmin, "reboot", 3000});
  return 1;
}

int getCustomerName(request_rec* r, const char*) {
  const char* name = platform_nvram_get(r, "customerName");
  if (is(name, "eVanto"))
    ap_rprintf(r, "%s m<br>", name);
  else
    ap_rprintf(r, "%s<br> n", or_null(name));
  return 1;
}

int rebootBoard(request_rec* r, const char*) {
  dbus_control_LED(r, "LOGO", 1, kSdkBus, "com.DravonTech.control.LED");
  board::restart();
  return 1;
}

// The watchdog would restart the controller daemon while it is stopped: it is told to stop
// watching until the daemon runs on the new port.
int setZwaveModule(request_rec* r, const char* value) {
  if (!set_setting(r, "zwaveModule", value)) return 0;
  const char* stored = platform_nvram_get(r, "zwaveModule");
  stop_tracking(r, 1);
  platform_do_system(r, "killall dravon-sdk", 5000);
  platform_do_system(r, is(stored, "usb") ? "dravon-sdk -u /dev/ttyACM0 &" : "dravon-sdk -u /dev/ttyS0 &", 5000);
  platform_nvram_commit(r);
  stop_tracking(r, 0);
  print_text(r, stored);
  return 1;
}
int getZwaveModule(request_rec* r, const char*) { return print_setting(r, "zwaveModule"); }

// Blocks for up to 47 s: fourteen commands of 3 s, then the controller's dump of the Z-Wave
// module's memory (5 s). Results are not looked at.
int backupDravonData(request_rec* r, const char*) {
  for (const char* line : kBackupLines) platform_do_system(r, line, 3000);
  apache_dbus_string_message(r, "NVM_ext_write_to_file", kSdkBus, "com.DravonTech.easy.command", "name");
  return 1;
}

}  // namespace dravon::webapi
