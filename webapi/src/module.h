// State of one web-server process, shared by the module's parts: the record built once after
// configuration (keyword table, global mutex, settings) and how a request finds it.
#pragma once

#include <apr_global_mutex.h>
#include <httpd.h>

#include "keyword_table.h"

namespace dravon::webapi {

struct PostConfigRecord {
  apr_global_mutex_t* mutex;  // serialises firmware uploads and the updater's start
  const char* lockFile;
  HashBucket* table;
  apr_pool_t* pool;
  apr_off_t bodyLimit;    // largest form body read whole (setting DRAVON_WEB_BODY_MAX)
  apr_off_t uploadLimit;  // largest firmware upload body (setting DRAVON_WEB_UPLOAD_MAX)
  apr_off_t testLimit;    // most commands one "test" request sends (setting DRAVON_WEB_TEST_MAX)
  // Longest JSON command the controller daemon takes: its own setting "json_command_max" in
  // <root>/etc/dravon-sdk.conf, so that a longer one never fills its bus queue.
  apr_size_t commandLimit;
  apr_interval_time_t uploadTime;  // time a firmware upload may take (setting DRAVON_WEB_UPLOAD_TIME, s)
  const char* wanInterface;   // the board's WAN interface (setting DRAVON_WEB_WAN_INTERFACE)
  const char* wifiInterface;  // the board's Wi-Fi interface (setting DRAVON_WEB_WIFI_INTERFACE)
  const char* rendezvousHost;  // velmorm2m's rendezvous server (setting DRAVON_WEB_RENDEZVOUS_HOST)
};

constexpr apr_size_t kDefaultCommandLimit = 64 * 1024;  // the controller's default
constexpr const char* kDefaultWanInterface = "eth2.2";
constexpr const char* kDefaultWifiInterface = "ra0";
// The watchdog's default for the same server.
constexpr const char* kDefaultRendezvousHost = "rendezvous.dravon-tech.com";

// The record of the request's server process, or NULL.
PostConfigRecord* getDravonData(request_rec* r);

// The interface settings of the request's server process, or their defaults.
inline const char* wan_interface(request_rec* r) {
  PostConfigRecord* rec = getDravonData(r);
  return rec ? rec->wanInterface : kDefaultWanInterface;
}
inline const char* wifi_interface(request_rec* r) {
  PostConfigRecord* rec = getDravonData(r);
  return rec ? rec->wifiInterface : kDefaultWifiInterface;
}

inline apr_size_t command_limit(request_rec* r) {
  PostConfigRecord* rec = getDravonData(r);
  return rec ? rec->commandLimit : kDefaultCommandLimit;
}

inline const char* rendezvous_host(request_rec* r) {
  PostConfigRecord* rec = getDravonData(r);
  return rec ? rec->rendezvousHost : kDefaultRendezvousHost;
}

}  // namespace dravon::webapi
