// Firmware-update keywords: checks and downloads run by the outside program `checkupdate` through
// the platform's "doSystem", progress asked of `checkupdate` or the updater `update`, and the
// watchdog's whole-flash rewrite. A program counts as running while /proc lists it.
#include <httpd.h>  // first: the other server headers build on it

#include <http_protocol.h>

#include <cstring>

#include "command_line.h"
#include "dbus_client.h"
#include "dravonlog.h"
#include "keyword_support.h"
#include "keywords.h"
#include "platform.h"
#include "procfs.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";
constexpr const char* kImage = "/tmp/uImage";
// The value of "update" becomes the "-s" argument from 4 characters on; the board's 64-byte field
// holds at most 63, so a longer value is refused.
constexpr size_t kServerMin = 4;
constexpr size_t kServerMax = 63;

bool running(const char* program) { return proc_find(program) > 0; }

// The version the controller daemon announced to the watchdog, or NULL.
const char* firmware_version(request_rec* r, int32_t timeout_ms) {
  return apache_dbus_send_int_ret_str(r, 1, {kWatchdogBus, kWatchdogIface, "getfwver", timeout_ms});
}

const char* progress_of(request_rec* r, const char* bus, const char* iface) {
  return apache_dbus_send_int_ret_str(r, 1, {bus, iface, "getupdatestatus", 1000});
}

int run_checkupdate(request_rec* r, const CommandLine& line, int32_t timeout_ms) {
  return platform_do_system(r, line, timeout_ms);
}

// A refusal that prints the result 0.
int refuse_with_zero(request_rec* r) {
  ap_rputs("0<br>", r);
  return 0;
}

// A plain file name in /tmp: letters, digits, '.', '_' and '-', not "." or "..".
bool plain_file_name(const char* name) {
  if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                 c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

int getUpdateStatus(request_rec* r, const char*) {
  const char* status = nullptr;
  if (running("checkupdate"))
    status = progress_of(r, "com.dravon-tech.www.checkupdate", "com.DravonTech.checkupdate");
  else if (running("update"))
    status = progress_of(r, "com.dravon-tech.www.update", "com.DravonTech.update");
  print_text(r, status);
  return 1;
}

int checkUImage(request_rec* r, const char* value) {
  if (running("update")) return refuse_with_zero(r);
  const char* model = platform_get_model(r);
  CommandLine line("checkupdate");
  line.word("-r").value(value).word("-m").value(or_null(model));
  ap_rprintf(r, "%d<br>", run_checkupdate(r, line, 20000));
  return 1;
}

int updateUImage(request_rec* r, const char* value) {
  if (running("update")) return 0;
  const char* model = platform_get_model(r);
  CommandLine line("checkupdate");
  line.word("-r").value(value).word("-d").value(kImage).word("-m").value(or_null(model)).background();
  run_checkupdate(r, line, 120000);
  return 1;
}

int checkUpdate(request_rec* r, const char*) {
  if (running("checkupdate") || running("update")) {
    DRAVON_LOG(6, kTag, "checkupdate or update is running\n");
    return refuse_with_zero(r);
  }
  const char* model = platform_get_model(r);
  const char* version = firmware_version(r, 2000);
  if (!version) {
    DRAVON_LOG(6, kTag, "no firmware version\n");
    return 0;
  }
  CommandLine line("checkupdate");
  line.word("-v").value(version).word("-m").value(or_null(model));
  ap_rprintf(r, "%d<br>", run_checkupdate(r, line, 20000));
  return 1;
}

int updateFirmware(request_rec* r, const char* value) {
  if (running("checkupdate") || running("update")) return 0;
  size_t length = std::strlen(value);
  if (length > kServerMax) {
    DRAVON_LOG(6, kTag, "update: server argument too long (%zu)\n", length);
    return 0;
  }
  const char* version = firmware_version(r, 500);
  const char* model = platform_get_model(r);
  CommandLine line("checkupdate");
  line.word("-v").value(or_null(version)).word("-d").value(kImage);
  if (length >= kServerMin) line.word("-s").value(value);
  line.word("-m").value(or_null(model)).background();
  run_checkupdate(r, line, 120000);
  return 1;
}

int updateUBoot(request_rec*, const char*) { return 1; }

// The watchdog fetches the named file into /tmp and writes it over the whole flash.
int reflash(request_rec* r, const char* value) {
  if (!plain_file_name(value)) {
    DRAVON_LOG(6, kTag, "reflash: not a plain file name\n");
    return 0;
  }
  dbus_signal_rewrite_entire_flash(r, value);
  return 1;
}

}  // namespace dravon::webapi
