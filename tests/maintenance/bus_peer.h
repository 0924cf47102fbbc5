// A listener on the private bus that records what the maintenance programs tell the others: the
// controller daemon's LED command (when it plays the controller daemon) and the signals "alive" and
// "disconnect", each with its object path.
#pragma once

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "dravon/dbus.h"
#include "process.h"

namespace maintenance_test {

using dravon::dbus::Request;

class Peer {
 public:
  explicit Peer(bool controller)
      : svc_({controller ? "com.dravon-tech.www.sdk" : "com.dravon-tech.www.sysguard",
              {"type='signal',interface='com.DravonTech.signal.update'",
               "type='signal',interface='com.DravonTech.Kelvanu.connection'"},
              "test",
              {}}) {
    if (controller) {
      svc_.on_method("com.DravonTech.control.LED", "command", [this](Request& r) {
        std::string led;
        uint32_t value = 0;
        if (!r.args(led, value)) return false;
        add("LED " + led + " " + std::to_string(value), r);
        return r.reply(int32_t{1});
      });
    }
    svc_.on_signal("com.DravonTech.signal.update", "alive", [this](Request& r) { return add_int("alive", r); });
    svc_.on_signal("com.DravonTech.Kelvanu.connection", "disconnect", [this](Request& r) { return add_int("disconnect", r); });
    std::string error;
    if (!svc_.start(&error)) throw std::runtime_error(error);
  }

  // The events seen, once `n` have arrived or `wait` has passed (a test that expects fewer than `n`
  // shows that no more came in that time).
  std::vector<std::string> events(size_t n, std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    dravon::test::eventually([&] { return count() >= n; }, wait);
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  void add(const std::string& what, Request& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(what + " " + dbus_message_get_path(r.message()));
  }
  bool add_int(const std::string& what, Request& r) {
    int32_t v = 0;
    if (!r.args(v)) return false;
    add(what + " " + std::to_string(v), r);
    return true;
  }

  std::mutex mutex_;
  std::vector<std::string> events_;
  dravon::dbus::Service svc_;
};

}  // namespace maintenance_test
