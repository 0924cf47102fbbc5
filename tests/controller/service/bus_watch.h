// Test helpers for the controller on a private bus: the signals of its event interface as a client
// sees them, and log lines read back from the root's log device.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "dravon/dbus.h"
#include "dravonlog.h"

namespace sdktest {

class SignalWatch {
 public:
  SignalWatch() {
    conn_ = dravon::dbus::Connection::open_system();
    conn_->add_match("type='signal',interface='com.DravonTech.signal.event'");
  }
  // The first signal `member` (since the watch began) that satisfies `match`, waiting up to `timeout`.
  dravon::dbus::Message WaitFor(const char* member, const std::function<bool(DBusMessage*)>& match = nullptr,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      dbus_connection_read_write(conn_->raw(), 50);
      while (DBusMessage* m = dbus_connection_pop_message(conn_->raw())) {
        dravon::dbus::Message msg(m);
        if (dbus_message_is_signal(m, "com.DravonTech.signal.event", member) && (!match || match(m))) return msg;
      }
    }
    return nullptr;
  }

 private:
  std::unique_ptr<dravon::dbus::Connection> conn_;
};

inline bool FirstStringIs(DBusMessage* m, const std::string& want) {
  std::string s;
  return dravon::dbus::read_args(m, s) && s == want;
}

// True when one of the last 1000 log records holds `text`.
inline bool Logged(const std::string& text) {
  const int n = setLastLogNum(1000);
  bool found = false;
  for (int i = 0; i < n; ++i) {
    DravonLog* rec = dravon_log_driver_read();
    if (!rec) break;
    found |= rec->msg && std::string(rec->msg).find(text) != std::string::npos;
    freeDravonLog(rec);
  }
  return found;
}

}  // namespace sdktest
