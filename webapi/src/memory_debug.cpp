// The memory report of a daemon, printed into the reply: only the automation daemon has one
// ("memory_debug" of "com.DravonTech.debug"), and no daemon serves it yet, so the call ends at its
// time-out.
#include <httpd.h>  // first: the other server headers build on it

#include <http_protocol.h>

#include <cstring>
#include <string>

#include "dbus_client.h"
#include "dravonlog.h"
#include "keywords.h"

namespace dravon::webapi {

int dbus_memory_debug(request_rec* r, const char* process) {
  const DbusTarget target{"com.dravon-tech.www.app", "com.DravonTech.debug", "memory_debug", 3000};
  CallResult res;
  if (process && std::strcmp(process, "app") == 0) res = call_child(r, target, process);
  std::optional<std::vector<std::string>> lines;
  if (res.outcome == CallResult::replied) lines = dbus::Reader(res.reply.get()).strings();
  if (!lines) {
    DRAVON_LOG(6, "apache", "No reply, dest: %s, ifac: %s, cmd: %s, process: %s\n", target.dest,
               "com.DravonTech.memory", target.member, process ? process : "(null)");
    return -1;
  }
  ap_rprintf(r, "***** %s *****<br>", process);
  for (const auto& line : *lines) ap_rprintf(r, "%s<br>", line.c_str());
  ap_rputs("<br>", r);
  return 1;
}

}  // namespace dravon::webapi
