// The web module's D-Bus client: one private system-bus connection per server child, found by the
// id of the thread that opened it, and blocking call wrappers (string or int32 in, string or int32
// out), string-list fetchers and the updater signals. Everything a wrapper returns lives in the
// request's pool. The module only calls and emits: it owns no name and receives nothing.
#pragma once

#include <apr_pools.h>
#include <httpd.h>

#include <cstdint>
#include <memory>

#include "dravon/dbus.h"
#include "list_head.h"

namespace dravon::webapi {

// One per child, in the child pool. The connection opens when a request first needs it, so that a
// child that only ever holds slow clients costs the bus nothing (the bus allows each user a few
// hundred connections, and the server has more children under load).
struct DbusData {
  std::unique_ptr<dbus::Connection> conn;  // none until first used, or while the bus refuses it
  const char* objPath;  // "/com/DravonTech/Apache/<thread id>": the path of every call and signal
};

struct DbusTarget {
  const char* dest;
  const char* iface;
  const char* member;
  int32_t timeout;  // ms
};

// Fetched list records, allocated in the request pool.
struct AllocatedMem {
  const char* text;
  ListHead link;
};
struct OomEntry {
  uint32_t pid;
  const char* command;
  const char* oomScore;
  ListHead link;
};
struct SsidNode {
  const char* ssid;
  ListHead link;
};
struct NvramList {
  const char* line;
  ListHead link;
};

// The Linux id of the calling thread.
long current_tid();
// The key under which a child's DbusData is kept in the process pool, in `pool`.
const char* getChildKey(apr_pool_t* pool, long tid);

// The child's record, its connection not yet open; NULL on failure. The record lives in `pool`.
DbusData* dbus_init(apr_pool_t* pool);
// Closes and releases the connection of a DbusData (pool clean-up).
apr_status_t dbus_plain_cleanup_func(void* data);
// The calling thread's connection record for this request's server process, its connection open
// (opened now when it is not yet), or NULL (logged). Blocks while the bus takes the connection.
DbusData* child_dbus(request_rec* r);

// Method calls; see each one's time-out and results in dbus_client.cpp.
const char* apache_dbus_string_message(request_rec* r, const char* text, const char* dest, const char* iface,
                                       const char* member);
const char* apache_dbus_get_nvram(request_rec* r, const char* key, const char* dest, const char* iface);
const char* apache_dbus_set_nvram(request_rec* r, const char* key, const char* value, const char* dest,
                                  const char* iface);
int apache_dbus_commit_nvram(request_rec* r, const char* dest, const char* iface);
int apache_dbus_send_str_ret_int(request_rec* r, const char* text, const DbusTarget& target);
int apache_dbus_send_int_ret_int(request_rec* r, int32_t value, const DbusTarget& target);
const char* apache_dbus_send_str_ret_str(request_rec* r, const char* text, const DbusTarget& target);
const char* apache_dbus_send_int_ret_str(request_rec* r, int32_t value, const DbusTarget& target);
int dbus_control_LED(request_rec* r, const char* led, uint32_t value, const char* dest, const char* iface);

// String-list fetchers: a list head in the request pool (empty for an empty container), or NULL.
ListHead* dravon_dbus_message_get_allocatedMem_list(request_rec* r);
ListHead* dravon_dbus_message_get_oom_score_list(request_rec* r);
ListHead* dravon_dbus_message_get_nvram_list(request_rec* r, const char* text);
ListHead* dravon_dbus_message_wifi_ssid_refresh(request_rec* r);

// A method call from the child's path: not sent (no connection, or the message could not be
// built; both logged), no reply (an error reply counts as none), or the reply.
struct CallResult {
  enum Outcome { not_sent, no_reply, replied } outcome = not_sent;
  dbus::Message reply;
};
dbus::Message new_child_call(DbusData* data, const DbusTarget& target);
CallResult finish_child_call(DbusData* data, dbus::Message msg, bool args_ok, int32_t timeout);

template <class... A>
CallResult call_child(request_rec* r, const DbusTarget& target, const A&... args) {
  DbusData* data = child_dbus(r);
  if (!data) return {};
  dbus::Message msg = new_child_call(data, target);
  if (!msg) return {};
  bool ok = dbus::append_args(msg.get(), args...);
  return finish_child_call(data, std::move(msg), ok, target.timeout);
}

// Signals to the watchdog: 0 sent, -1 no connection or not sent.
int dbus_signal_update_alive(request_rec* r, int32_t value);
int dbus_signal_rewrite_entire_flash(request_rec* r, const char* file);

}  // namespace dravon::webapi
