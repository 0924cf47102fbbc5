// Integration-test ground: temporary root, private bus, platform stand-in.
#include "gateway_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "dravon/fileio.h"

namespace dravon::test {
namespace {

bool has_owner(dbus::Connection& conn, const std::string& name) {
  DBusError err;
  dbus_error_init(&err);
  bool has = dbus_bus_name_has_owner(conn.raw(), name.c_str(), &err);
  dbus_error_free(&err);
  return has;
}

}  // namespace

std::string source_dir() { return DRAVON_SOURCE_DIR; }
std::string platform_program() { return DRAVON_PLATFORM_BIN; }

std::string board_bus_config(const std::string& folder) {
  const std::string config = folder + "/board-bus.conf";
  write_file_atomic(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>)" + source_dir() + R"(/platform/dbus/system-bus.conf</include>
  <include>)" + source_dir() + R"(/common/dbus/dravon-gateway.conf</include>
</busconfig>
)");
  return config;
}

TestBus::TestBus(const std::string& folder, const std::string& config) {
  std::string socket = folder + "/system_bus_socket";
  address_ = "unix:path=" + socket;
  std::string config_file = config.empty() ? source_dir() + "/platform/dbus/system-bus.conf" : config;
  daemon_ = Process::start({"dbus-daemon", "--config-file=" + config_file,
                            "--address=" + address_, "--nofork", "--nopidfile", "--nosyslog"});
  struct stat st;
  if (!eventually([&] { return ::stat(socket.c_str(), &st) == 0; }))
    throw std::runtime_error("the private dbus-daemon did not start");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

TestBus::~TestBus() {
  daemon_.stop();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

GatewayEnv::GatewayEnv(const GatewayOptions& options) : with_platform_(options.platform) {
  bus_ = std::make_unique<TestBus>(root_.path());
  std::string defaults =
      options.nvram_defaults.empty() ? source_dir() + "/platform/nvram.defaults" : options.nvram_defaults;
  make_dirs(root_ / "/etc");
  write_file_atomic(root_ / "/etc/platform.conf", "nvram_defaults=" + defaults + "\n" + options.platform_conf);
  if (with_platform_) start_platform();
}

GatewayEnv::~GatewayEnv() {
  platform_.stop();
  client_.reset();
  bus_.reset();
}

dbus::Connection& GatewayEnv::client() {
  if (!client_) {
    std::string error;
    client_ = dbus::Connection::open_system(&error);
    if (!client_) throw std::runtime_error("cannot connect to the test bus: " + error);
  }
  return *client_;
}

bool GatewayEnv::wait_for_name(const std::string& name, std::chrono::milliseconds timeout) {
  return eventually([&] { return has_owner(client(), name); }, timeout);
}

void GatewayEnv::start_platform() {
  platform_ = Process::start({platform_program()});
  if (!wait_for_name("com.dravon-tech.www.platform"))
    throw std::runtime_error("the platform stand-in did not take its bus name");
}

void GatewayEnv::restart_platform() {
  platform_.stop();
  eventually([&] { return !has_owner(client(), "com.dravon-tech.www.platform"); });
  start_platform();
}

}  // namespace dravon::test
