// A stand-in for the controller daemon on the test bus: it owns "com.dravon-tech.www.sdk",
// answers "command" with the JSON texts the controller gives ("getdevice" from a device list,
// "getZWID", the rest with respcode 100), records the commands, the "command" and "kick_thedog"
// signals and the automation daemon's event-log signals, and sends "triggerAPP" from a second
// connection, as the controller daemon does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dravon/dbus.h"

namespace app::test {

class FakeController {
 public:
  FakeController();
  ~FakeController();

  // The "device" array of the "getdevice" replies (uid 256: every device; another uid: that one).
  void setDevices(const std::string& deviceArray);
  // Whether "command" calls get no reply at all.
  void setSilent(bool silent) { silent_ = silent; }

  // "triggerAPP" from the sending connection; `length` defaults to the payload's.
  bool triggerAPP(uint16_t eventCode, uint16_t gid, uint16_t channel, const std::string& payload = "",
                  std::optional<uint16_t> length = std::nullopt);

  // What arrived so far.
  std::vector<std::string> calls() const;         // texts of the method "command"
  std::vector<std::string> commandSignals() const;  // texts of the signal "command"
  std::vector<uint16_t> kicks() const;
  // Every command call, "command" signal and keep-alive in arrival order: "call <cmd> <uid>",
  // "signal <cmd> <uid> <chid or -> <val>", "kick <flag>".
  std::vector<std::string> sequence() const;
  std::vector<std::string> recent() const;  // "recent" texts
  std::vector<std::string> eventLogSignals(const std::string& member) const;
  void clear();

  dravon::dbus::Connection& sender() { return service_.sender(); }

 private:
  std::string reply(const std::string& request);

  dravon::dbus::Service service_;
  mutable std::mutex mutex_;
  std::string devices_ = "[]";
  std::atomic<bool> silent_{false};
  std::vector<std::string> calls_;
  std::vector<std::string> commandSignals_;
  std::vector<uint16_t> kicks_;
  std::vector<std::string> sequence_;
  std::vector<std::pair<std::string, std::string>> eventLog_;
};

// A device object of the "getdevice" reply with one channel per (chid, functype, name).
struct FakeChannel {
  int chid;
  int functype;
  std::string name;
  int tampernotify = 0;
  int lowbattnotify = 0;
  int basicvalue = 0;
  int mainscene = 0;
};
std::string fakeDevice(int uid, const std::string& code, const std::vector<FakeChannel>& channels, int battery = 80);

}  // namespace app::test
