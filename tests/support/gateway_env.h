// The ground of an integration test: a temporary DRAVON_ROOT with the log device, a private
// dbus-daemon exported as DBUS_SYSTEM_BUS_ADDRESS, and the platform stand-in on it. Everything is
// stopped and removed again when the object goes away.
#pragma once

#include <memory>
#include <string>

#include "dravon/dbus.h"
#include "process.h"
#include "temp_dir.h"

namespace dravon::test {

// Who may connect to a test bus: root and the web server's group (as the main job's bus), or
// every user (tests that show the bus policy itself, or need the permissive bus).
enum class BusSocket { gateway_users, everyone };

// A private dbus-daemon, exported as the system bus, started as the main job starts it
// (platform/dbus/gateway-bus): its socket in `folder`/var/run/dbus, the board's policy unless
// another configuration is given.
class TestBus {
 public:
  explicit TestBus(const std::string& folder, const std::string& config = "",
                   BusSocket socket = BusSocket::gateway_users);
  ~TestBus();
  const std::string& address() const { return address_; }

 private:
  Process daemon_;
  std::string address_;
};

struct GatewayOptions {
  bool platform = true;           // start the platform stand-in
  std::string platform_conf;      // extra lines for etc/platform.conf
  std::string nvram_defaults;     // NVRAM defaults file (default: the repository's)
  // The permissive bus (every user connects, owns and calls anything) instead of the board's
  // policy: only for a test that needs another user to own a gateway name or to reach a daemon's
  // own sender check; it says why where it sets this.
  bool permissive_bus = false;
};

class GatewayEnv {
 public:
  explicit GatewayEnv(const GatewayOptions& options = {});
  ~GatewayEnv();

  const TempRoot& root() const { return root_; }
  const std::string& bus_address() const { return bus_->address(); }
  // A private connection to the test bus, for the test's own calls.
  dbus::Connection& client();
  // Waits until `name` has an owner on the bus.
  bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Stops and starts the platform stand-in again (as the watchdog would).
  void restart_platform();

 private:
  void start_platform();

  TempRoot root_;
  std::unique_ptr<TestBus> bus_;
  std::unique_ptr<dbus::Connection> client_;
  Process platform_;
  bool with_platform_;
};

// The permissive bus configuration (platform/dbus/system-bus.conf), for TestBus.
std::string permissive_bus_config();

// Paths of the source tree and of built programs.
std::string source_dir();
std::string platform_program();

}  // namespace dravon::test
