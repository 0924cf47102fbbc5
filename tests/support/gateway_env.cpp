// Integration-test ground: temporary root, private bus, platform stand-in.
#include "gateway_env.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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

std::string permissive_bus_config() { return source_dir() + "/platform/dbus/system-bus.conf"; }

TestBus::TestBus(const std::string& folder, const std::string& config, BusSocket access) {
  const std::string dir = folder + "/var/run/dbus";
  std::string socket = dir + "/system_bus_socket";
  address_ = "unix:path=" + socket;
  std::vector<std::string> argv = {source_dir() + "/platform/dbus/gateway-bus"};
  if (access == BusSocket::everyone) argv.push_back("--open-socket");
  argv.push_back(dir);
  if (!config.empty()) argv.push_back(config);
  daemon_ = Process::start(argv);
  // The socket file appears at bind(), before the daemon listens: wait until a connect succeeds.
  auto listening = [&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  if (!eventually(listening)) throw std::runtime_error("the private dbus-daemon did not start");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

TestBus::~TestBus() {
  daemon_.stop();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

GatewayEnv::GatewayEnv(const GatewayOptions& options) : with_platform_(options.platform) {
  bus_ = options.permissive_bus
             ? std::make_unique<TestBus>(root_.path(), permissive_bus_config(), BusSocket::everyone)
             : std::make_unique<TestBus>(root_.path());
  make_dirs(root_ / "/etc");
  // The repository's defaults are read from a copy in the root, where a platform run as another
  // user reaches them wherever the checkout lies.
  std::string defaults = options.nvram_defaults;
  if (defaults.empty()) {
    defaults = root_ / "/etc/nvram.defaults";
    if (!write_file_atomic(defaults, read_file(source_dir() + "/platform/nvram.defaults").value_or("")))
      throw std::runtime_error("cannot write " + defaults);
  }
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
