// D-Bus plumbing shared by every process of the gateway: private system-bus connections, typed
// arguments, blocking calls with a time-out, signals, and the daemon service (listener thread,
// well-known name, match rules, dispatch by interface and member).
//
// The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names (tests and the demo point it at a private
// dbus-daemon). Arguments are the plain types the gateway uses: STRING (std::string), INT32, UINT32,
// UINT16, BOOLEAN (bool), and containers through Writer/Reader.
#pragma once

#include <dbus/dbus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dravon::dbus {

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
// An owned reference to a message.
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Appends arguments at the end of a message, or inside a container opened from another Writer.
// After a failed append every later append is skipped and ok() is false.
class Writer {
 public:
  explicit Writer(DBusMessage* msg);

  Writer& operator<<(const std::string& v);
  Writer& operator<<(const char* v);
  Writer& operator<<(int32_t v);
  Writer& operator<<(uint32_t v);
  Writer& operator<<(uint16_t v);
  Writer& operator<<(bool v);
  Writer& operator<<(const std::vector<std::string>& v);  // array of strings "as"

  // Opens a STRUCT; close it with close_container before appending to this writer again.
  Writer open_struct();
  void close_container(Writer& sub);

  bool ok() const { return ok_; }

 private:
  Writer(DBusMessageIter* parent, int type, const char* signature);
  Writer& basic(int type, const void* value);

  DBusMessageIter iter_;
  bool ok_ = true;
};

// Reads arguments in order, checking each one's type.
class Reader {
 public:
  explicit Reader(DBusMessage* msg);

  bool next(std::string& v);
  bool next(int32_t& v);
  bool next(uint32_t& v);
  bool next(uint16_t& v);
  bool next(bool& v);

  // The type of the current argument (DBUS_TYPE_INVALID at the end).
  int type() const;
  bool at_end() const { return type() == DBUS_TYPE_INVALID; }
  // A reader over the current container (struct, array, variant); the outer reader moves past it.
  std::optional<Reader> enter();
  // Every string left in this reader, or in the one container at the current position.
  std::optional<std::vector<std::string>> strings();

 private:
  Reader() = default;
  bool basic(int type, void* out);

  DBusMessageIter iter_{};
  bool valid_ = false;
};

// Appends all `args`; false when one could not be appended.
template <class... A>
bool append_args(DBusMessage* msg, const A&... args) {
  Writer w(msg);
  (w << ... << args);
  return w.ok();
}

// Reads exactly the leading arguments of `msg` into `args`; false on a missing or mistyped one.
template <class... A>
bool read_args(DBusMessage* msg, A&... args) {
  Reader r(msg);
  return (r.next(args) && ...);
}

// A private connection to the system bus. Thread-safe: the gateway shares its sending connection
// between threads, as libdbus allows once threads are initialised.
class Connection {
 public:
  // Opens and registers a private connection; nothing (and `error` set) on failure.
  static std::unique_ptr<Connection> open_system(std::string* error = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  DBusConnection* raw() const { return conn_; }
  std::string unique_name() const;

  // Queues `msg` and flushes; false when it could not be queued.
  bool send(DBusMessage* msg);
  // Sends a method call and blocks up to `timeout_ms` for its reply. Nothing when no reply came or
  // the reply is an error (its text goes to `error`).
  Message call(DBusMessage* msg, int timeout_ms, std::string* error = nullptr);

  bool add_match(const std::string& rule, std::string* error = nullptr);

  enum class NameReply { primary_owner, not_primary_owner, error };
  // Requests `name` so that it replaces an existing owner and can itself be replaced by a newer
  // instance of the same daemon.
  NameReply request_name(const std::string& name, std::string* error = nullptr);

 private:
  explicit Connection(DBusConnection* conn) : conn_(conn) {}
  DBusConnection* conn_;
};

// Builds and sends a method call from `path` and waits up to `timeout_ms` for the reply.
template <class... A>
Message call_method(Connection& conn, const char* dest, const char* path, const char* iface, const char* member,
                    int timeout_ms, const A&... args) {
  Message msg(dbus_message_new_method_call(dest, path, iface, member));
  if (!msg || !append_args(msg.get(), args...)) return nullptr;
  return conn.call(msg.get(), timeout_ms);
}

// Builds and sends one signal; false when it could not be built or queued.
template <class... A>
bool emit_signal(Connection& conn, const char* path, const char* iface, const char* member, const A&... args) {
  Message msg(dbus_message_new_signal(path, iface, member));
  return msg && append_args(msg.get(), args...) && conn.send(msg.get());
}

// A method call or signal being dispatched on a service's listener thread.
class Request {
 public:
  Request(DBusMessage* msg, Connection& listener) : msg_(msg), listener_(listener) {}

  DBusMessage* message() const { return msg_; }
  bool is_method_call() const { return dbus_message_get_type(msg_) == DBUS_MESSAGE_TYPE_METHOD_CALL; }

  template <class... A>
  bool args(A&... out) const {
    return read_args(msg_, out...);
  }
  // A new, empty reply to this call.
  Message new_reply() const { return Message(dbus_message_new_method_return(msg_)); }
  // Sends a reply built with new_reply() on the listener connection.
  bool send(DBusMessage* reply) { return listener_.send(reply); }
  // Replies with `values`.
  template <class... A>
  bool reply(const A&... values) {
    Message r = new_reply();
    return r && append_args(r.get(), values...) && send(r.get());
  }

 private:
  DBusMessage* msg_;
  Connection& listener_;
};

// A daemon's presence on the bus: a sending connection for its own calls and signals, and a
// listener thread with a second private connection that owns the daemon's well-known name, holds
// its match rules, and dispatches every message by interface and member to the handlers below, one
// message at a time. A message that no handler serves, or whose handler returns false, is logged
// as "DBUS request not handled, ..." and claimed: a method call then gets no reply at all, so its
// caller waits out its own time-out.
class Service {
 public:
  using Handler = std::function<bool(Request&)>;

  struct Config {
    std::string bus_name;                  // "com.dravon-tech.www.<name>"
    std::vector<std::string> match_rules;  // added on the listener connection
    std::string log_tag;                   // tag of the service's log lines
    // Messages for which this returns false are left unclaimed, and libdbus answers them itself.
    std::function<bool(DBusMessage*)> claims;
  };

  explicit Service(Config config);
  ~Service();  // stops and joins the listener
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Handlers are tried in the order they were added; register them before start().
  void on_method(std::string iface, std::string member, Handler handler);
  void on_signal(std::string iface, std::string member, Handler handler);

  // Opens the sending connection, then the listener connection with its match rules and name, and
  // starts the listener thread. False (and `error`) when any step fails; nothing is left running.
  bool start(std::string* error = nullptr);
  // Stops the listener thread (it notices within its poll period) and closes both connections.
  void stop();

  // The sending connection (valid after a successful start).
  Connection& sender() { return *sender_; }
  Connection& listener() { return *listener_; }

 private:
  struct Route {
    int type;
    std::string iface;
    std::string member;
    Handler handler;
  };
  static DBusHandlerResult filter(DBusConnection*, DBusMessage* msg, void* self);
  DBusHandlerResult dispatch(DBusMessage* msg);
  void run();

  Config config_;
  std::vector<Route> routes_;
  std::unique_ptr<Connection> sender_;
  std::unique_ptr<Connection> listener_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace dravon::dbus
