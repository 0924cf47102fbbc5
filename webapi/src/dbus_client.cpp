// The web module's per-child D-Bus connection, call wrappers, list fetchers and signals.
#include "dbus_client.h"

#include <apr_strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <string>

#include "dravonlog.h"
#include "log_mask.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";
constexpr const char* kPathBase = "/com/DravonTech/Apache";
constexpr const char* kUpdateSignals = "com.DravonTech.signal.update";

const char* pool_copy(request_rec* r, const std::string& s) { return apr_pstrmemdup(r->pool, s.data(), s.size()); }

// The reply's first value as a string; false (logged) when the reply has none.
bool first_string(DBusMessage* reply, std::string& out) {
  dbus::Reader rd(reply);
  if (rd.next(out)) return true;
  DRAVON_LOG(6, kTag, "Message has no arguments!\n");
  return false;
}

bool first_int(DBusMessage* reply, int32_t& out) {
  dbus::Reader rd(reply);
  if (rd.next(out)) return true;
  DRAVON_LOG(6, kTag, "Message has no arguments!\n");
  return false;
}

template <class T>
T* pool_record(request_rec* r) {
  auto* rec = static_cast<T*>(apr_pcalloc(r->pool, sizeof(T)));
  if (!rec) {
    DRAVON_LOG(6, kTag, "calloc fail\n");
    return nullptr;
  }
  list_init(&rec->link);
  return rec;
}

ListHead* new_list(request_rec* r) {
  auto* head = static_cast<ListHead*>(apr_palloc(r->pool, sizeof(ListHead)));
  list_init(head);
  return head;
}

// The strings of the reply's first value (a container) as records of one text field each.
template <class T>
ListHead* string_records(request_rec* r, DBusMessage* reply, const char* T::*field, bool log_ssid = false) {
  dbus::Reader rd(reply);
  auto sub = rd.enter();
  if (!sub) {
    DRAVON_LOG(6, kTag, "Message has no arguments!\n");
    return nullptr;
  }
  auto strings = sub->strings();
  if (!strings) return nullptr;
  ListHead* head = new_list(r);
  for (const auto& s : *strings) {
    T* rec = pool_record<T>(r);
    if (!rec) return nullptr;
    rec->*field = pool_copy(r, s);
    if (log_ssid) DRAVON_LOG(3, kTag, "list_add ssid: %s, ssid: %s\n", rec->*field, rec->*field);
    list_add_tail(&rec->link, head);
  }
  return head;
}

}  // namespace

long current_tid() { return static_cast<long>(syscall(SYS_gettid)); }

const char* getChildKey(apr_pool_t* pool, long tid) { return apr_psprintf(pool, "Apache_mod_key_%ld", tid); }

DbusData* dbus_init(apr_pool_t* pool) {
  DRAVON_LOG(2, kTag, "enter %s\n", __func__);
  void* mem = apr_pcalloc(pool, sizeof(DbusData));
  if (!mem) return nullptr;
  auto* data = new (mem) DbusData{};
  data->objPath = apr_psprintf(pool, "%s/%ld", kPathBase, current_tid());
  if (!data->objPath) return nullptr;
  DRAVON_LOG(2, kTag, "objPath: %s\n", data->objPath);
  DRAVON_LOG(2, kTag, "leave %s, dbusData->objPath: %s\n", __func__, data->objPath);
  return data;
}

apr_status_t dbus_plain_cleanup_func(void* data) {
  if (!data) {
    DRAVON_LOG(6, kTag, "dbusData is NULL\n");
    return APR_SUCCESS;
  }
  static_cast<DbusData*>(data)->conn.reset();
  return APR_SUCCESS;
}

DbusData* child_dbus(request_rec* r) {
  char key[48];
  apr_snprintf(key, sizeof key, "Apache_mod_key_%ld", current_tid());
  void* data = nullptr;
  if (r && r->server && r->server->process) apr_pool_userdata_get(&data, key, r->server->process->pool);
  auto* d = static_cast<DbusData*>(data);
  if (!d) {
    DRAVON_LOG(6, kTag, "dbusData is NULL\n");
    return nullptr;
  }
  if (!d->conn) {
    std::string error;
    d->conn = dbus::Connection::open_system(&error);
    if (!d->conn) {
      DRAVON_LOG(6, kTag, "Connection Error (%s)\n", error.c_str());
      return nullptr;
    }
    DRAVON_LOG(3, kTag, "dbus_bus_get_private success.\n");
  }
  return d;
}

dbus::Message new_child_call(DbusData* data, const DbusTarget& target) {
  dbus::Message msg(dbus_message_new_method_call(target.dest, data->objPath, target.iface, target.member));
  if (!msg) DRAVON_LOG(6, kTag, "Could not allocate D-BUS message\n");
  return msg;
}

CallResult finish_child_call(DbusData* data, dbus::Message msg, bool args_ok, int32_t timeout) {
  if (!args_ok) {
    DRAVON_LOG(6, kTag, "dbus_message_append_args fail\n");
    return {};
  }
  CallResult res;
  res.reply = data->conn->call(msg.get(), timeout);
  res.outcome = res.reply ? CallResult::replied : CallResult::no_reply;
  return res;
}

const char* apache_dbus_string_message(request_rec* r, const char* text, const char* dest, const char* iface,
                                       const char* member) {
  CallResult res = call_child(r, {dest, iface, member, 5000}, text);
  if (res.outcome == CallResult::not_sent) return nullptr;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply, str: %s, dest: %s, ifac: %s, command: %s\n", mask_secrets(text).c_str(), dest,
               iface, member);
    return nullptr;
  }
  std::string s;
  return first_string(res.reply.get(), s) ? pool_copy(r, s) : "(null)";
}

const char* apache_dbus_get_nvram(request_rec* r, const char* key, const char* dest, const char* iface) {
  CallResult res = call_child(r, {dest, iface, "get", 1000}, key);
  if (res.outcome == CallResult::not_sent) return nullptr;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply, key: %s, dest: %s, ifac: %s, cmd: %s\n", key, dest, iface, "get");
    return nullptr;
  }
  std::string s;
  return first_string(res.reply.get(), s) ? pool_copy(r, s) : "(null)";
}

const char* apache_dbus_set_nvram(request_rec* r, const char* key, const char* value, const char* dest,
                                  const char* iface) {
  CallResult res = call_child(r, {dest, iface, "set", 1000}, key, value);
  if (res.outcome == CallResult::not_sent) return nullptr;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply, key: %s, dest: %s, ifac: %s, cmd: %s\n", key, dest, iface, "set");
    return nullptr;
  }
  std::string s;
  return first_string(res.reply.get(), s) ? pool_copy(r, s) : "(null)";
}

int apache_dbus_commit_nvram(request_rec* r, const char* dest, const char* iface) {
  CallResult res = call_child(r, {dest, iface, "commit", 3000}, "commit");
  if (res.outcome == CallResult::not_sent) return -1;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply, dest: %s, ifac: %s, cmd: %s\n", dest, iface, "commit");
    return 0;
  }
  int32_t v = 0;
  return first_int(res.reply.get(), v) ? v : 0;
}

namespace {

template <class A>
int send_ret_int(const char* fn, request_rec* r, const A& arg, const DbusTarget& target) {
  DRAVON_LOG(3, kTag, "enter %s\n", fn);
  CallResult res = call_child(r, target, arg);
  if (res.outcome == CallResult::not_sent) return -1;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply\n");
    return -1;
  }
  int32_t v = -1;
  if (!first_int(res.reply.get(), v)) return -1;
  DRAVON_LOG(3, kTag, "ret: %d\n", v);
  DRAVON_LOG(3, kTag, "leave %s\n", fn);
  return v;
}

template <class A>
const char* send_ret_str(const char* fn, request_rec* r, const A& arg, const DbusTarget& target, int level) {
  DRAVON_LOG(level, kTag, "enter %s\n", fn);
  CallResult res = call_child(r, target, arg);
  if (res.outcome == CallResult::not_sent) return nullptr;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply\n");
    return nullptr;
  }
  std::string s;
  if (!first_string(res.reply.get(), s)) return nullptr;
  const char* out = pool_copy(r, s);
  std::string logged = mask_secrets(s);
  DRAVON_LOG(level, kTag, "retStr: %s\n", logged.c_str());
  DRAVON_LOG(level, kTag, "leave %s, retStr: %s\n", fn, logged.c_str());
  return out;
}

}  // namespace

int apache_dbus_send_str_ret_int(request_rec* r, const char* text, const DbusTarget& target) {
  return send_ret_int(__func__, r, text, target);
}

int apache_dbus_send_int_ret_int(request_rec* r, int32_t value, const DbusTarget& target) {
  return send_ret_int(__func__, r, value, target);
}

const char* apache_dbus_send_str_ret_str(request_rec* r, const char* text, const DbusTarget& target) {
  return send_ret_str(__func__, r, text, target, 3);
}

const char* apache_dbus_send_int_ret_str(request_rec* r, int32_t value, const DbusTarget& target) {
  return send_ret_str(__func__, r, value, target, 2);
}

int dbus_control_LED(request_rec* r, const char* led, uint32_t value, const char* dest, const char* iface) {
  CallResult res = call_child(r, {dest, iface, "command", 1000}, led, value);
  if (res.outcome == CallResult::not_sent) return 0;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply, led: %s, dest: %s, ifac: %s, cmd: %s\n", led, dest, iface, "command");
    return 0;
  }
  int32_t v = 0;
  return first_int(res.reply.get(), v) ? v : 0;
}

ListHead* dravon_dbus_message_get_allocatedMem_list(request_rec* r) {
  const DbusTarget t{"com.dravon-tech.www.sdk", "com.DravonTech.memory", "getAllocated", 5000};
  CallResult res = call_child(r, t, "dravon-sdk");
  if (res.outcome == CallResult::not_sent) return nullptr;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply, dest: %s, ifac: %s, cmd: %s, process: %s\n", t.dest, t.iface, t.member,
               "dravon-sdk");
    return nullptr;
  }
  return string_records<AllocatedMem>(r, res.reply.get(), &AllocatedMem::text);
}

ListHead* dravon_dbus_message_get_oom_score_list(request_rec* r) {
  CallResult res = call_child(
      r, {"com.dravon-tech.www.sysguard", "com.DravonTech.watchdog.oom", "getList", 5000}, "getList");
  if (res.outcome == CallResult::not_sent) return nullptr;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply\n");
    return nullptr;
  }
  dbus::Reader rd(res.reply.get());
  auto sub = rd.enter();
  if (!sub) {
    DRAVON_LOG(6, kTag, "Message has no arguments!\n");
    return nullptr;
  }
  ListHead* head = new_list(r);
  while (!sub->at_end()) {
    int32_t pid = 0;
    if (!sub->next(pid)) return nullptr;  // not a triple of the watchdog's listing
    OomEntry* e = pool_record<OomEntry>(r);
    if (!e) return nullptr;
    e->pid = static_cast<uint32_t>(pid);
    std::string command, score;
    if (sub->at_end() || !sub->next(command) || sub->at_end() || !sub->next(score))
      DRAVON_LOG(6, kTag, "dbus_message_iter_has_next == FALSE\n");
    e->command = pool_copy(r, command);
    e->oomScore = pool_copy(r, score);
    list_add_tail(&e->link, head);
  }
  return head;
}

ListHead* dravon_dbus_message_get_nvram_list(request_rec* r, const char* text) {
  CallResult res = call_child(
      r, {"com.dravon-tech.www.platform", "com.DravonTech.platform.nvram", "getList", 5000}, text);
  if (res.outcome == CallResult::not_sent) return nullptr;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply\n");
    return nullptr;
  }
  return string_records<NvramList>(r, res.reply.get(), &NvramList::line);
}

ListHead* dravon_dbus_message_wifi_ssid_refresh(request_rec* r) {
  CallResult res = call_child(
      r, {"com.dravon-tech.www.platform", "com.DravonTech.platform.wifi.ssid", "refresh", 500}, "refresh");
  if (res.outcome == CallResult::not_sent) return nullptr;
  if (res.outcome == CallResult::no_reply) {
    DRAVON_LOG(6, kTag, "No reply\n");
    return nullptr;
  }
  return string_records<SsidNode>(r, res.reply.get(), &SsidNode::ssid, true);
}

namespace {

template <class A>
int emit(request_rec* r, const char* member, const A& arg) {
  DbusData* data = child_dbus(r);
  if (!data) return -1;
  dbus::Message msg(dbus_message_new_signal(data->objPath, kUpdateSignals, member));
  if (!msg) {
    DRAVON_LOG(6, kTag, "Message Null\n");
    return -1;
  }
  if (!dbus::append_args(msg.get(), arg)) {
    DRAVON_LOG(6, kTag, "dbus_message_append_args fail.\n");
    return -1;
  }
  if (!data->conn->send(msg.get())) {
    DRAVON_LOG(6, kTag, "Out Of Memory!\n");
    return -1;
  }
  return 0;
}

}  // namespace

int dbus_signal_update_alive(request_rec* r, int32_t value) { return emit(r, "alive", value); }

int dbus_signal_rewrite_entire_flash(request_rec* r, const char* file) {
  DRAVON_LOG(4, kTag, "enter %s\n", __func__);
  return emit(r, "rewriteEntire", file);
}

}  // namespace dravon::webapi
