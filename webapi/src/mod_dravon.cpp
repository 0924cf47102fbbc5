// mod_dravon: the Apache 2.4 module of the gateway's local HTTP API. Its record and hooks: the
// process-wide record built once after configuration (keyword table, global mutex, settings) and
// the per-child D-Bus connection record made at child start (the connection opens on first use).
#include <httpd.h>  // first: the other server headers build on it

#include <apr_strings.h>
#include <http_config.h>
#include <http_protocol.h>
#include <unixd.h>

#include <climits>
#include <cstdlib>

#include "dbus_client.h"
#include "dravon/paths.h"
#include "dravon/settings_file.h"
#include "dravonlog.h"
#include "handlers.h"
#include "keyword_table.h"
#include "module.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";
constexpr const char* kPostConfigKey = "dravon_post_config";
constexpr apr_off_t kDefaultBodyLimit = apr_off_t{1} << 20;
constexpr apr_off_t kDefaultUploadLimit = apr_off_t{32} << 20;
constexpr apr_off_t kDefaultTestLimit = 1000;
constexpr apr_off_t kDefaultUploadSeconds = 600;

// A size setting from the environment (bytes, a count or seconds), or its default.
apr_off_t size_setting(const char* name, apr_off_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  return end && *end == '\0' && n > 0 ? static_cast<apr_off_t>(n) : fallback;
}

// The controller daemon's bound on a JSON command, read from its own settings file.
apr_size_t controller_command_limit() {
  const SettingsMap sdk = readSettingsFile("/etc/dravon-sdk.conf");
  return static_cast<apr_size_t>(
      settingInt(sdk, "json_command_max", static_cast<int>(kDefaultCommandLimit), 1, INT_MAX));
}

// A text setting from the environment, copied into `pool`, or its default when unset or empty.
const char* text_setting(apr_pool_t* pool, const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return apr_pstrdup(pool, v && *v ? v : fallback);
}

int shm_counter_post_config(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec* s) {
  apr_pool_t* pool = s->process->pool;
  DRAVON_LOG(3, kTag, "enter %s, s->process->pool addr: %p\n", __func__, static_cast<void*>(pool));
  void* existing = nullptr;
  apr_pool_userdata_get(&existing, kPostConfigKey, pool);
  if (!existing) {
    auto* rec = static_cast<PostConfigRecord*>(apr_pcalloc(pool, sizeof(PostConfigRecord)));
    rec->table = hash_init(pool);
    rec->pool = pool;
    rec->bodyLimit = size_setting("DRAVON_WEB_BODY_MAX", kDefaultBodyLimit);
    rec->uploadLimit = size_setting("DRAVON_WEB_UPLOAD_MAX", kDefaultUploadLimit);
    rec->testLimit = size_setting("DRAVON_WEB_TEST_MAX", kDefaultTestLimit);
    rec->commandLimit = controller_command_limit();
    rec->uploadTime = apr_time_from_sec(size_setting("DRAVON_WEB_UPLOAD_TIME", kDefaultUploadSeconds));
    rec->wanInterface = text_setting(pool, "DRAVON_WEB_WAN_INTERFACE", kDefaultWanInterface);
    rec->wifiInterface = text_setting(pool, "DRAVON_WEB_WIFI_INTERFACE", kDefaultWifiInterface);
    rec->rendezvousHost = text_setting(pool, "DRAVON_WEB_RENDEZVOUS_HOST", kDefaultRendezvousHost);
    rec->lockFile = apr_pstrdup(pool, root_path("/tmp/lockHttpd").c_str());
    apr_status_t rv = apr_global_mutex_create(&rec->mutex, rec->lockFile, APR_LOCK_DEFAULT, pool);
    if (rv == APR_SUCCESS) rv = ap_unixd_set_global_mutex_perms(rec->mutex);
    if (rv != APR_SUCCESS) {
      char err[256];
      DRAVON_LOG(6, kTag, "apr_global_mutex_create failed: %s\n", apr_strerror(rv, err, sizeof err));
      rec->mutex = nullptr;
    }
    apr_pool_userdata_set(rec, kPostConfigKey, apr_pool_cleanup_null, pool);
  }
  DRAVON_LOG(3, kTag, "leave %s\n", __func__);
  return OK;
}

void initialize_child(apr_pool_t* pchild, server_rec* s) {
  long tid = current_tid();
  DRAVON_LOG(2, kTag, "enter %s, pool addr: %p, s->process->pool: %p, tid: %ld\n", __func__,
             static_cast<void*>(pchild), static_cast<void*>(s->process->pool), tid);
  void* rec = nullptr;
  apr_pool_userdata_get(&rec, kPostConfigKey, s->process->pool);
  if (auto* pc = static_cast<PostConfigRecord*>(rec); pc && pc->mutex)
    apr_global_mutex_child_init(&pc->mutex, pc->lockFile, pchild);
  DbusData* data = dbus_init(pchild);
  if (!data) DRAVON_LOG(6, kTag, "dbusData is NULL\n");
  apr_pool_cleanup_register(pchild, data, dbus_plain_cleanup_func, dbus_plain_cleanup_func);
  apr_pool_userdata_set(data, getChildKey(pchild, tid), apr_pool_cleanup_null, s->process->pool);
  DRAVON_LOG(2, kTag, "leave %s\n", __func__);
}

void dravon_register_hooks(apr_pool_t*) {
  ap_hook_child_init(initialize_child, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_post_config(shm_counter_post_config, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_handler(dravon_handler, nullptr, nullptr, APR_HOOK_MIDDLE);
}

}  // namespace

PostConfigRecord* getDravonData(request_rec* r) {
  void* rec = nullptr;
  apr_pool_userdata_get(&rec, kPostConfigKey, r->server->process->pool);
  return static_cast<PostConfigRecord*>(rec);
}

}  // namespace dravon::webapi

// The module record: no configuration of its own and no directives, only its hooks.
extern "C" {
module AP_MODULE_DECLARE_DATA dravon_module = {
    MODULE_MAGIC_NUMBER_MAJOR,
    MODULE_MAGIC_NUMBER_MINOR,
    -1,
    "mod_dravon.c",
    nullptr,
    nullptr,
    MODULE_MAGIC_COOKIE,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    dravon::webapi::dravon_register_hooks,
    AP_MODULE_FLAG_NONE,
};
}
