// Private system-bus connections, typed arguments and the daemon service with its listener thread.
#include "dravon/dbus.h"

#include <cstdlib>

#include "dravonlog.h"

namespace dravon::dbus {
namespace {

// How long one pass of the listener waits for traffic before it looks at its stop flag.
constexpr int kListenerPollMs = 200;

struct Error {
  DBusError err;
  Error() { dbus_error_init(&err); }
  ~Error() { dbus_error_free(&err); }
  bool set() const { return dbus_error_is_set(&err); }
  void to(std::string* out) const {
    if (out && set()) *out = err.message ? err.message : err.name;
  }
};

void set_error(std::string* out, const char* text) {
  if (out) *out = text;
}

}  // namespace

// ---- Writer ----

Writer::Writer(DBusMessage* msg) { dbus_message_iter_init_append(msg, &iter_); }

Writer::Writer(DBusMessageIter* parent, int type, const char* signature) {
  DBusMessageIter closed = DBUS_MESSAGE_ITER_INIT_CLOSED;
  iter_ = closed;
  ok_ = parent && dbus_message_iter_open_container(parent, type, signature, &iter_);
}

Writer& Writer::basic(int type, const void* value) {
  if (ok_) ok_ = dbus_message_iter_append_basic(&iter_, type, value);
  return *this;
}

Writer& Writer::operator<<(const std::string& v) { return *this << v.c_str(); }

Writer& Writer::operator<<(const char* v) {
  // D-Bus strings must be valid UTF-8; libdbus would abort the process on a bad one.
  if (ok_ && !dbus_validate_utf8(v, nullptr)) ok_ = false;
  return basic(DBUS_TYPE_STRING, &v);
}

Writer& Writer::operator<<(int32_t v) { return basic(DBUS_TYPE_INT32, &v); }
Writer& Writer::operator<<(uint32_t v) { return basic(DBUS_TYPE_UINT32, &v); }
Writer& Writer::operator<<(uint16_t v) { return basic(DBUS_TYPE_UINT16, &v); }

Writer& Writer::operator<<(bool v) {
  dbus_bool_t b = v ? TRUE : FALSE;
  return basic(DBUS_TYPE_BOOLEAN, &b);
}

Writer& Writer::operator<<(const std::vector<std::string>& v) {
  Writer sub(ok_ ? &iter_ : nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING);
  for (const auto& s : v) sub << s;
  close_container(sub);
  return *this;
}

Writer Writer::open_struct() { return Writer(ok_ ? &iter_ : nullptr, DBUS_TYPE_STRUCT, nullptr); }

void Writer::close_container(Writer& sub) {
  if (!sub.ok_) {
    if (ok_) dbus_message_iter_abandon_container_if_open(&iter_, &sub.iter_);
    ok_ = false;
    return;
  }
  if (ok_) ok_ = dbus_message_iter_close_container(&iter_, &sub.iter_);
}

// ---- Reader ----

Reader::Reader(DBusMessage* msg) { valid_ = dbus_message_iter_init(msg, &iter_); }

int Reader::type() const {
  if (!valid_) return DBUS_TYPE_INVALID;
  return dbus_message_iter_get_arg_type(const_cast<DBusMessageIter*>(&iter_));
}

bool Reader::basic(int type, void* out) {
  if (this->type() != type) return false;
  dbus_message_iter_get_basic(&iter_, out);
  dbus_message_iter_next(&iter_);
  return true;
}

bool Reader::next(std::string& v) {
  const char* s = nullptr;
  if (!basic(DBUS_TYPE_STRING, &s)) return false;
  v = s;
  return true;
}

bool Reader::next(int32_t& v) { return basic(DBUS_TYPE_INT32, &v); }
bool Reader::next(uint32_t& v) { return basic(DBUS_TYPE_UINT32, &v); }
bool Reader::next(uint16_t& v) { return basic(DBUS_TYPE_UINT16, &v); }

bool Reader::next(bool& v) {
  dbus_bool_t b = FALSE;
  if (!basic(DBUS_TYPE_BOOLEAN, &b)) return false;
  v = b;
  return true;
}

std::optional<Reader> Reader::enter() {
  int t = type();
  if (t != DBUS_TYPE_STRUCT && t != DBUS_TYPE_ARRAY && t != DBUS_TYPE_VARIANT && t != DBUS_TYPE_DICT_ENTRY)
    return std::nullopt;
  Reader sub;
  dbus_message_iter_recurse(&iter_, &sub.iter_);
  sub.valid_ = true;
  dbus_message_iter_next(&iter_);
  return sub;
}

std::optional<std::vector<std::string>> Reader::strings() {
  if (type() != DBUS_TYPE_STRING) {
    auto sub = enter();
    if (!sub) return at_end() ? std::optional<std::vector<std::string>>(std::vector<std::string>{}) : std::nullopt;
    return sub->strings();
  }
  std::vector<std::string> out;
  std::string s;
  while (next(s)) out.push_back(s);
  if (!at_end()) return std::nullopt;
  return out;
}

// ---- Connection ----

std::unique_ptr<Connection> Connection::open_system(std::string* error) {
  dbus_threads_init_default();
  // The address is read on every open (libdbus would cache it for the life of the process).
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const char* address = env && *env ? env : "unix:path=/var/run/dbus/system_bus_socket";
  Error err;
  DBusConnection* c = dbus_connection_open_private(address, &err.err);
  if (!c) {
    err.to(error);
    if (!err.set()) set_error(error, "no connection");
    return nullptr;
  }
  // A lost bus must not end the whole daemon behind its back.
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  std::unique_ptr<Connection> conn(new Connection(c));
  if (!dbus_bus_register(c, &err.err)) {
    err.to(error);
    return nullptr;
  }
  return conn;
}

Connection::~Connection() {
  dbus_connection_close(conn_);
  dbus_connection_unref(conn_);
}

std::string Connection::unique_name() const {
  const char* n = dbus_bus_get_unique_name(conn_);
  return n ? n : "";
}

bool Connection::send(DBusMessage* msg) {
  if (!dbus_connection_send(conn_, msg, nullptr)) return false;
  dbus_connection_flush(conn_);
  return true;
}

Message Connection::call(DBusMessage* msg, int timeout_ms, std::string* error) {
  Error err;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_, msg, timeout_ms, &err.err);
  if (!reply) err.to(error);
  return Message(reply);
}

bool Connection::add_match(const std::string& rule, std::string* error) {
  Error err;
  dbus_bus_add_match(conn_, rule.c_str(), &err.err);
  err.to(error);
  return !err.set();
}

Connection::NameReply Connection::request_name(const std::string& name, std::string* error) {
  Error err;
  int r = dbus_bus_request_name(conn_, name.c_str(), DBUS_NAME_FLAG_REPLACE_EXISTING | DBUS_NAME_FLAG_ALLOW_REPLACEMENT,
                                &err.err);
  if (err.set()) {
    err.to(error);
    return NameReply::error;
  }
  return r == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER ? NameReply::primary_owner : NameReply::not_primary_owner;
}

// ---- Service ----

Service::Service(Config config) : config_(std::move(config)) {}

Service::~Service() { stop(); }

void Service::on_method(std::string iface, std::string member, Handler handler) {
  routes_.push_back({DBUS_MESSAGE_TYPE_METHOD_CALL, std::move(iface), std::move(member), std::move(handler)});
}

void Service::on_signal(std::string iface, std::string member, Handler handler) {
  routes_.push_back({DBUS_MESSAGE_TYPE_SIGNAL, std::move(iface), std::move(member), std::move(handler)});
}

bool Service::start(std::string* error) {
  if (running_) return true;
  sender_ = Connection::open_system(error);
  if (!sender_) return false;
  listener_ = Connection::open_system(error);
  if (!listener_) {
    sender_.reset();
    return false;
  }
  bool ok = dbus_connection_add_filter(listener_->raw(), &Service::filter, this, nullptr);
  if (!ok) set_error(error, "cannot add the message filter");
  for (const auto& rule : config_.match_rules) ok = ok && listener_->add_match(rule, error);
  if (ok) {
    switch (listener_->request_name(config_.bus_name, error)) {
      case Connection::NameReply::primary_owner:
        break;
      case Connection::NameReply::not_primary_owner:
        set_error(error, "not the primary owner of the bus name");
        ok = false;
        break;
      case Connection::NameReply::error:
        ok = false;
        break;
    }
  }
  if (!ok) {
    if (listener_) dbus_connection_remove_filter(listener_->raw(), &Service::filter, this);
    listener_.reset();
    sender_.reset();
    return false;
  }
  running_ = true;
  thread_ = std::thread(&Service::run, this);
  return true;
}

void Service::stop() {
  if (!running_.exchange(false)) return;
  if (thread_.joinable()) thread_.join();
  dbus_connection_remove_filter(listener_->raw(), &Service::filter, this);
  listener_.reset();
  sender_.reset();
}

void Service::run() {
  while (running_.load()) {
    if (!dbus_connection_read_write_dispatch(listener_->raw(), kListenerPollMs)) break;  // disconnected
  }
}

DBusHandlerResult Service::filter(DBusConnection*, DBusMessage* msg, void* self) {
  return static_cast<Service*>(self)->dispatch(msg);
}

DBusHandlerResult Service::dispatch(DBusMessage* msg) {
  const char* member = dbus_message_get_member(msg);
  const char* iface = dbus_message_get_interface(msg);
  const char* path = dbus_message_get_path(msg);
  const int type = dbus_message_get_type(msg);
  // Replies and errors are consumed by the blocking calls; the bus's own signals (NameAcquired)
  // concern nobody here unless a handler was registered for them.
  if (type != DBUS_MESSAGE_TYPE_METHOD_CALL && type != DBUS_MESSAGE_TYPE_SIGNAL)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  Route* found = nullptr;
  if (member && iface) {
    for (auto& route : routes_) {
      if (route.type == type && route.member == member && route.iface == iface) {
        found = &route;
        break;
      }
    }
  }
  if (!found && dbus_message_has_sender(msg, DBUS_SERVICE_DBUS)) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  if (config_.claims && !config_.claims(msg)) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

  bool served = false;
  if (found) {
    Request req(msg, *listener_);
    served = found->handler(req);
  }
  if (!served)
    dravon_log_write(5, __func__, __LINE__, config_.log_tag.c_str(),
                     "DBUS request not handled, method: %s, iface: %s, path: %s\n", member ? member : "(null)",
                     iface ? iface : "(null)", path ? path : "(null)");
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace dravon::dbus
