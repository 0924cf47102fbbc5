// Diagnostic keywords: the watchdog's OOM scores, the controller daemon's allocations, the memory
// report, NVRAM listings, a load test of the controller daemon, uptime, model and versions.
#include <httpd.h>  // first: the other server headers build on it

#include <http_protocol.h>
#include <sys/sysinfo.h>

#include <algorithm>

#include "dbus_client.h"
#include "dravonlog.h"
#include "keyword_support.h"
#include "keywords.h"
#include "memory_report.h"
#include "module.h"
#include "platform.h"
#include "settings_summary.h"

namespace dravon::webapi {
namespace {

template <class T>
int print_list(request_rec* r, ListHead* list, const char* T::*field) {
  if (!list) return 0;
  list_for_each<T>(list, [r, field](T* item) { print_text(r, item->*field); });
  return 1;
}

}  // namespace

int listOOM(request_rec* r, const char*) {
  ListHead* list = dravon_dbus_message_get_oom_score_list(r);
  if (!list) return 0;
  list_for_each<OomEntry>(list, [r](OomEntry* e) { ap_rprintf(r, "%4s %4u %s<br>", e->oomScore, e->pid, e->command); });
  return 1;
}

int listAllocated(request_rec* r, const char*) {
  return print_list(r, dravon_dbus_message_get_allocatedMem_list(r), &AllocatedMem::text);
}

int memDbg(request_rec* r, const char*) { return dbus_memory_debug(r, "app") == 1 ? 1 : 0; }

int memUsage(request_rec* r, const char*) {
  auto report = memory_report();
  print_text(r, report ? report->c_str() : nullptr);
  return 1;
}

int listNvram(request_rec* r, const char* value) {
  return print_list(r, dravon_dbus_message_get_nvram_list(r, value), &NvramList::line);
}

int getNvram(request_rec* r, const char* value) { return print_setting(r, value); }

// Sends the controller daemon's device query `value` times in a row, at most the module's bound.
int testAPI(request_rec* r, const char* value) {
  DRAVON_LOG(3, "apache", "enter %s\n", __func__);
  PostConfigRecord* rec = getDravonData(r);
  long count = std::min<long>(decimal_reading(value), rec ? static_cast<long>(rec->testLimit) : 1000);
  for (long i = 0; i < count; ++i)
    apache_dbus_string_message(r, "{\"control\":{\"cmd\":\"getdevice\",\"uid\":256}}", kSdkBus,
                               "com.DravonTech.json.command", "command");
  ap_rprintf(r, "in %s, value: %s<br>", __func__, ap_escape_html(r->pool, value));
  DRAVON_LOG(3, "apache", "leave %s\n", __func__);
  return 1;
}

int upTime(request_rec* r, const char*) {
  struct sysinfo info {};
  sysinfo(&info);
  ap_rprintf(r, "%ld<br>", static_cast<long>(info.uptime));
  return 1;
}

int getPlatform(request_rec* r, const char*) {
  print_text(r, platform_get_model(r));
  return 1;
}

int getSwVersion(request_rec* r, const char*) {
  print_text(r, apache_dbus_string_message(r, "dravon-sdk", kSdkBus, "com.DravonTech.firmware", "version"));
  print_text(r, apache_dbus_string_message(r, "dravon-sdk", kSdkBus, "com.DravonTech.firmware", "date"));
  return 1;
}

}  // namespace dravon::webapi
