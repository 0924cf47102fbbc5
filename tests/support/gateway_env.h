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

// A private dbus-daemon, exported as the system bus: its socket in `folder`, the tests' own
// configuration unless another is given.
class TestBus {
 public:
  explicit TestBus(const std::string& folder, const std::string& config = "");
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

// Writes into `folder` a bus configuration of the tests' private bus with the board's policy
// (common/dbus/dravon-gateway.conf) on top; its path, for TestBus.
std::string board_bus_config(const std::string& folder);

// Paths of the source tree and of built programs.
std::string source_dir();
std::string platform_program();

}  // namespace dravon::test
