// Stand-in for the board's platform process: owns "com.dravon-tech.www.platform" and serves the
// NVRAM store (block 1, shared with the NVRAM library), the administration members, the network
// and Wi-Fi getters the gateway calls. Board actions (reboot, restarts, Wi-Fi, WAN) are recorded
// in the same log as "doSystem" lines, and none touches this machine.
#include <openssl/evp.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dravon/dbus.h"
#include "dravon/memory.h"
#include "dravon/nvram.h"
#include "dravon/paths.h"
#include "dravonlog.h"
#include "runner.h"
#include "settings.h"

using dravon::dbus::Request;

namespace {

constexpr const char* kTag = "platform";
constexpr int kBlock = 1;  // the system settings block

constexpr const char* kNvram = "com.DravonTech.platform.nvram";
constexpr const char* kAdmin = "com.DravonTech.platform.admin";
constexpr const char* kNet = "com.DravonTech.platform.net";
constexpr const char* kWifiMode = "com.DravonTech.platform.wifi.mode";
constexpr const char* kWifiSta = "com.DravonTech.platform.wifi.STA";
constexpr const char* kWifiSsid = "com.DravonTech.platform.wifi.ssid";
constexpr const char* kConfig = "com.DravonTech.platform.config";
constexpr const char* kZonthera = "com.DravonTech.platform.zonthera";

std::string nvram_get(const std::string& key) { return nvram_bufget(kBlock, key.c_str()); }

std::string md5_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// Handlers that take one argument of type A and reply with the value `f` returns.
template <class A, class F>
dravon::dbus::Service::Handler one_arg(F f) {
  return [f](Request& req) {
    A arg{};
    return req.args(arg) && req.reply(f(arg));
  };
}

void add_nvram(dravon::dbus::Service& svc) {
  svc.on_method(kNvram, "get", one_arg<std::string>([](const std::string& key) { return nvram_get(key); }));
  // A set that is not stored is answered with an error, so that the caller does not take the old
  // value for the new one.
  svc.on_method(kNvram, "set", [](Request& req) {
    std::string key, value;
    if (!req.args(key, value)) return false;
    if (nvram_bufset(kBlock, key.c_str(), value.c_str()) != 0) {
      const bool full = errno == ENOSPC;
      dravon_log_write(6, __func__, __LINE__, kTag, "nvram set failed: %s%s\n", key.c_str(),
                       full ? " (the block is full)" : "");
      const std::string text = "NVRAM value of " + key + " not stored" + (full ? ": the block is full" : "");
      dravon::dbus::Message error(dbus_message_new_error(
          req.message(), full ? DBUS_ERROR_LIMITS_EXCEEDED : DBUS_ERROR_FAILED, text.c_str()));
      return error && req.send(error.get());
    }
    return req.reply(nvram_get(key));
  });
  svc.on_method(kNvram, "commit",
                one_arg<std::string>([](const std::string&) { return int32_t{nvram_commit(kBlock) == 0 ? 1 : 0}; }));
  // One "key=value" line per setting whose key starts with the argument ("" lists all).
  // The reply holds at most a block's worth of lines, whatever a store left by an older version
  // holds, so that it always passes the bus.
  svc.on_method(kNvram, "getList", one_arg<std::string>([](const std::string& prefix) {
                  std::vector<std::string> lines;
                  size_t left = dravon::nvram::block_size();
                  for (const auto& [k, v] : dravon::nvram::load(kBlock)) {
                    if (k.compare(0, prefix.size(), prefix) != 0) continue;
                    std::string line = k + "=" + v;
                    if (line.size() + 1 > left) {
                      dravon_log_write(6, __func__, __LINE__, kTag, "getList: the rest passes a block, left out\n");
                      break;
                    }
                    left -= line.size() + 1;
                    lines.push_back(std::move(line));
                  }
                  return lines;
                }));
}

void add_admin(dravon::dbus::Service& svc, const platformd::Settings& settings, platformd::CommandRunner& runner) {
  svc.on_method(kAdmin, "getModel", one_arg<std::string>([model = settings.model](const std::string&) { return model; }));
  svc.on_method(kAdmin, "doSystem",
                one_arg<std::string>([&runner](const std::string& line) { return runner.run(line); }));
  svc.on_method(kAdmin, "restartP2P", one_arg<std::string>([&runner](const std::string&) {
                  runner.record("platform: restartP2P");
                  return int32_t{1};
                }));
  svc.on_method(kAdmin, "restart", one_arg<std::string>([&runner](const std::string& what) {
                  runner.record("platform: restart " + what);
                  return int32_t{1};
                }));
  svc.on_method(kAdmin, "reboot", one_arg<int32_t>([&runner](int32_t) {
                  runner.record("platform: reboot");
                  return int32_t{1};
                }));
  svc.on_method(kConfig, "reset", one_arg<std::string>([&runner, defaults = settings.nvram_defaults](const std::string&) {
                  runner.record("platform: reset");
                  return int32_t{!defaults.empty() && dravon::nvram::seed(defaults, true) ? 1 : 0};
                }));
  svc.on_method(kZonthera, "refresh", one_arg<int32_t>([](int32_t) { return int32_t{1}; }));
}

void add_network(dravon::dbus::Service& svc, const platformd::Settings& settings, platformd::CommandRunner& runner) {
  const std::pair<const char*, const char*> getters[] = {
      {"getip", "lan_ipaddr"}, {"getgateway", "wan_gateway"}, {"getnetmask", "lan_netmask"}, {"getdns", "wan_primary_dns"}};
  for (auto [member, key] : getters)
    svc.on_method(kNet, member, one_arg<std::string>([key = std::string(key)](const std::string&) { return nvram_get(key); }));
  svc.on_method(kNet, "getMac", one_arg<std::string>([macs = settings.macs](const std::string& iface) {
                  auto it = macs.find(iface);
                  return it == macs.end() ? std::string() : it->second;
                }));
  svc.on_method(kNet, "initInternet", one_arg<int32_t>([&runner](int32_t) {
                  runner.record("platform: initInternet");
                  return int32_t{1};
                }));
  svc.on_method(kWifiMode, "commit", one_arg<std::string>([&runner](const std::string&) {
                  runner.record("platform: wifi commit");
                  return int32_t{1};
                }));
  svc.on_method(kWifiMode, "getmd5", one_arg<std::string>([](const std::string& mode) {
                  return mode == "sta" ? md5_hex(nvram_get("ApCliSsid") + nvram_get("ApCliWPAPSK"))
                                       : md5_hex(nvram_get("SSID1") + nvram_get("WPAPSK1"));
                }));
  svc.on_method(kWifiSta, "command", one_arg<std::string>([](const std::string&) {
                  std::string ssid = nvram_get("ApCliSsid");
                  return ssid.empty() ? std::string("disconnected") : "connected " + ssid;
                }));
  svc.on_method(kWifiSsid, "refresh",
                one_arg<std::string>([scan = settings.wifi_scan](const std::string&) { return scan; }));
}

}  // namespace

int main() {
  dravon::map_large_blocks();  // a long setting or bus message leaves nothing behind
  // The service thread and any helper thread must not take the termination signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  platformd::Settings settings = platformd::load_settings(platformd::settings_path());
  if (!settings.nvram_defaults.empty() && !dravon::nvram::seed(settings.nvram_defaults))
    std::fprintf(stderr, "platform: cannot seed NVRAM from %s\n", settings.nvram_defaults.c_str());

  platformd::CommandRunner runner(settings.programs_dir, dravon::root_path("/var/log/doSystem.log"));
  dravon::dbus::Service svc({"com.dravon-tech.www.platform", {}, kTag, {}});
  add_nvram(svc);
  add_admin(svc, settings, runner);
  add_network(svc, settings, runner);

  std::string error;
  if (!svc.start(&error)) {
    std::fprintf(stderr, "platform: %s\n", error.c_str());
    return 1;
  }
  dravon_log_write(4, __func__, __LINE__, kTag, "platform stand-in ready, model %s\n", settings.model.c_str());
  // Ends when the bus drops the process too (its messages would go nowhere): the watchdog then
  // starts a new one.
  const timespec period{1, 0};
  for (;;) {
    if (sigtimedwait(&stop_signals, nullptr, &period) > 0) break;
    if (!dbus_connection_get_is_connected(svc.listener().raw()) ||
        !dbus_connection_get_is_connected(svc.sender().raw())) {
      dravon_log_write(6, __func__, __LINE__, kTag, "disconnected from the bus, ending\n");
      std::fprintf(stderr, "platform: disconnected from the bus\n");
      svc.stop();
      return 1;
    }
  }
  svc.stop();
  return 0;
}
