// The agent program: option parsing, start-up, the supervision loop and the two callbacks it
// hands to the kit. The main thread runs the loop; the host's loop thread runs the callbacks;
// reconnectflag is the one value both (and the SIGINT handler) write.
#include "agent.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "cloud_conf.h"
#include "cmd_service.h"
#include "conn_invoker.h"
#include "lan_host.h"
#include "dravon/clock.h"
#include "dravon/paths.h"
#include "dravon/settings_file.h"
#include "log2file.h"
#include "p2p_proxy.h"
#include "vector.h"

namespace velmor {

std::atomic<int32_t> reconnectflag{-1};

namespace {

constexpr auto kPassLength = std::chrono::seconds(10);
constexpr unsigned kAliveEveryPasses = 3;
constexpr unsigned kOnlineCheckTenths = 3601;  // ten times the pass count: the 361st pass
constexpr int32_t kHostStartTimeoutMs = 10000;
constexpr size_t kMaxIdLength = 255;
constexpr size_t kMaxPathLength = 1023;
// How often the SIGINT watcher looks at the flag, in real time.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

struct HostConfig {
  uint16_t localPort = 0;  // a port mapping for every new tunnel; no option sets it
  std::string SID;
  uint16_t remotePort = 0;
};

// The program's state; reset at every sample_MainEntry.
struct Agent {
  bool hostMode = false;
  bool lanDiscovery = false;
  bool bSecurity = false;
  HostConfig conf_host;
  std::string strRendezvousDomainName;
};
Agent agent;

// Every open tunnel's record; changed on the host's loop thread, read by other services.
std::mutex vecTunnelInfoMutex;
std::unique_ptr<vector<std::unique_ptr<TunnelInfo>>> vecTunnelInfo;  // guarded by vecTunnelInfoMutex

// Moves the flag to `value` unless a stop was asked for.
void set_flag(int32_t value) {
  int32_t seen = reconnectflag.load();
  while (seen != -2 && !reconnectflag.compare_exchange_weak(seen, value)) {
  }
}

// With -U every new tunnel starts gated: only the request service is reachable until its owner
// proves itself there; the proof opens the gate on the host's loop.
bool start_cmd_service(const std::string& sid) {
  SetProxyGate(true, GetCmdServiceSettings().port);
  SetOwnerProvedHook([](const std::string& id) { ConnInvoker_ReleaseHostTunnel(agent.conf_host.SID.c_str(), id.c_str()); });
  return cmdServiceStart(nullptr, sid.c_str()) == 1;
}
void stop_cmd_service() {
  cmdServiceStop();
  SetOwnerProvedHook(nullptr);
  SetProxyGate(false, kDefaultStreamPort);
}

struct IgnoreSigpipe {
  IgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }
};
IgnoreSigpipe ignore_sigpipe;

}  // namespace

void clientDisconnectCB(const char* text) {
  char client[1024], server[1024];
  if (std::sscanf(text, "3, Client %1023s disconnect to Host %1023s", client, server) != 2) return;
  std::lock_guard<std::mutex> lock(vecTunnelInfoMutex);
  if (!vecTunnelInfo) return;
  for (uint32_t i = 0; i < vecTunnelInfo->size(); ++i)
    if (std::strcmp((*vecTunnelInfo)[i]->m_strP2PServerID, server) == 0) {
      vecTunnelInfo->erase(i);
      return;
    }
}

void connectCB(void*, const TunnelInfo* info) {
  const std::string text = printTunnelInfo(info);
  std::printf("tunnel info:\n%s", text.c_str());
  log2file("tunnel info:\n%s\n", text.c_str());
  {
    std::lock_guard<std::mutex> lock(vecTunnelInfoMutex);
    auto copy = std::unique_ptr<TunnelInfo>(new (std::nothrow) TunnelInfo(*info));
    if (copy && vecTunnelInfo) vecTunnelInfo->push(std::move(copy));
  }
  if (agent.conf_host.localPort != 0) {
    P2PResultValue r = ConnInvoker_AddHostPortMapping(agent.conf_host.SID.c_str(), info->m_strP2PServerID,
                                                      agent.conf_host.localPort, agent.conf_host.remotePort);
    if (r.code != 0) std::printf("add port mapping fail, reason: %s\n", ConnInvoker_PrintErrorCode(r));
  }
  if (agent.bSecurity) addTunnelOwnerCheck(info->m_strP2PServerID);
}

void notifyCB(void*, const char* text) {
  std::printf("[OnReceiveMessage] %s\n", text);
  log2file("[OnReceiveMessage] %s\n", text);
  if (text[0] == '1' || text[0] == '2')
    set_flag(1);
  else if (text[0] == '3')
    clientDisconnectCB(text);
}

namespace {

bool StartConn() {
  const char* sid = agent.conf_host.SID.c_str();
  P2PResultValue r = ConnInvoker_StartConnHost(sid, agent.strRendezvousDomainName.c_str(), kHostStartTimeoutMs,
                                               connectCB, notifyCB, nullptr);
  if (r.code == 0) {
    std::printf("SessionID=%s Success\n", sid);
    log2file("[%s]SessionID=%s Success\n", currentDateTime().c_str(), sid);
    return true;
  }
  std::printf("Host error, reason : %s\n", ConnInvoker_PrintErrorCode(r));
  log2file("Host error, reason : %s\n", ConnInvoker_PrintErrorCode(r));
  set_flag(1);
  return false;
}

void StopConn() {
  if (!agent.hostMode) return;
  P2PResultValue r = ConnInvoker_StopConnHost(agent.conf_host.SID.c_str());
  if (r.code != 0) std::printf("stop connection fail, reason: %s\n", ConnInvoker_PrintErrorCode(r));
}

int usage() {
  std::puts("\t-H {SID} {RdzServer}");
  std::puts("\t-B :bonjour service");
  std::puts("\t-U {P2PUserName}");
  std::puts("\t-P {P2PUserPassword}");
  std::puts("\t-p {PIDPath}");
  log2file("[%d] end -1\n", static_cast<int>(::getpid()));
  return -1;
}

bool parse_options(int argc, char** argv) {
  if (argc < 2) return false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    auto value = [&](size_t limit, std::string* out) {
      if (i + 1 >= argc || std::strlen(argv[i + 1]) > limit) return false;
      *out = argv[++i];
      return true;
    };
    if (opt == "-H") {
      if (!value(kMaxIdLength, &agent.conf_host.SID) || !value(kMaxIdLength, &agent.strRendezvousDomainName))
        return false;
      agent.hostMode = true;
    } else if (opt == "-B") {
      agent.lanDiscovery = true;
    } else if (opt == "-U") {
      if (!value(kMaxIdLength, &cmd_config.user)) return false;
      agent.bSecurity = true;
    } else if (opt == "-P") {
      if (!value(kMaxIdLength, &cmd_config.password)) return false;
    } else if (opt == "-p") {
      if (!value(kMaxPathLength, &cmd_config.pidPath)) return false;
    } else {
      return false;
    }
  }
  return true;
}

void write_pid_file(const char* argv0) {
  std::string path = cmd_config.pidPath;
  if (path.empty()) {
    const char* slash = std::strrchr(argv0, '/');
    path = std::string("/var/run/") + (slash ? slash + 1 : argv0) + ".pid";
  }
  const int fd = ::open(dravon::root_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::write(fd, text.data(), text.size()) < 0) {
  }
  ::close(fd);
}

// Ends the loop's sleep once the SIGINT handler asked for the stop (the handler itself may only
// set the flag).
class StopWatcher {
 public:
  explicit StopWatcher(dravon::SleepInterrupt& in) : in_(in), thread_([this] { run(); }) {}
  ~StopWatcher() {
    done_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!done_) {
      if (reconnectflag.load() == -2) {
        dravon::Clock::get().interrupt(in_);
        return;
      }
      std::this_thread::sleep_for(kStopPoll);
    }
  }
  dravon::SleepInterrupt& in_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void supervise() {
  dravon::Clock& clock = dravon::Clock::get();
  dravon::SleepInterrupt interrupt;
  StopWatcher watcher(interrupt);
  unsigned passes = 0, onlineCount = 0;
  for (;;) {
    if (++passes == kAliveEveryPasses) {
      passes = 0;
      std::printf("[%s]host process is allive\n", currentDateTime().c_str());
    }
    if (reconnectflag.load() == 1) {
      StopConn();
      if (StartConn()) set_flag(-1);
    }
    if (reconnectflag.load() != -2) clock.sleep_interruptible(kPassLength, interrupt);
    if (reconnectflag.load() == -2) break;
    if (10 * ++onlineCount >= kOnlineCheckTenths) {
      onlineCount = 0;
      if (ConnInvoker_ConnHostOnline(agent.conf_host.SID.c_str(), agent.strRendezvousDomainName.c_str()) == 0)
        set_flag(1);
    }
  }
}

std::vector<uint16_t> parse_ports(const std::string& text, const std::vector<uint16_t>& fallback) {
  std::vector<uint16_t> ports;
  std::stringstream in(text);
  for (std::string word; std::getline(in, word, ',');) {
    char* end = nullptr;
    const long p = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || p < 1 || p > 65535) return fallback;
    ports.push_back(static_cast<uint16_t>(p));
  }
  return ports.empty() ? fallback : ports;
}

}  // namespace

void CtrlHandler(int) { reconnectflag.store(-2); }

std::string currentDateTime() {
  const std::time_t t = std::chrono::system_clock::to_time_t(dravon::Clock::get().wall());
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%2d-%2d %2d:%02d:%02d ", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

std::string printTunnelInfo(const TunnelInfo* info) {
  char text[4096];
  std::snprintf(text, sizeof text,
                "time %s\n  m_strP2PClientID= %s, \n m_strP2PServerID= %s \n m_nP2PType= %d \n peer IP address=%s\n,",
                currentDateTime().c_str(), info->m_strP2PClientID, info->m_strP2PServerID,
                static_cast<int>(info->m_nP2PType), info->m_strPeerAddress);
  return text;
}

std::vector<TunnelInfo> AgentTunnels() {
  std::lock_guard<std::mutex> lock(vecTunnelInfoMutex);
  std::vector<TunnelInfo> copies;
  if (vecTunnelInfo)
    for (uint32_t i = 0; i < vecTunnelInfo->size(); ++i) copies.push_back(*(*vecTunnelInfo)[i]);
  return copies;
}

void LoadAgentSettings() {
  const dravon::SettingsMap s = dravon::readSettingsFile("/etc/velmorm2m.conf");
  ConnInvokerSettings k;
  k.rendezvousPort = static_cast<uint16_t>(dravon::settingInt(s, "rendezvous_port", 443, 1, 65535));
  k.controlPort = static_cast<uint16_t>(dravon::settingInt(s, "control_port", 443, 1, 65535));
  k.relayPort = static_cast<uint16_t>(dravon::settingInt(s, "relay_port", 443, 1, 65535));
  k.caFile = dravon::settingText(s, "ca_file", "");
  if (!k.caFile.empty()) k.caFile = dravon::root_path(k.caFile);
  const std::string locals = dravon::settingText(s, "local_ips", "");
  if (!locals.empty()) {
    k.localIPs.emplace();
    std::stringstream in(locals);
    for (std::string ip; std::getline(in, ip, ',');)
      if (!ip.empty()) k.localIPs->push_back(ip);
  }
  ConnInvoker_SetSettings(k);
  SetProxyAllowedPorts(parse_ports(dravon::settingText(s, "allowed_ports", "80,9001"), {80, 9001}));
  CmdServiceSettings c;
  c.port = static_cast<uint16_t>(dravon::settingInt(s, "cmd_port", 9001, 1, 65535));
  c.maxLength = static_cast<uint32_t>(dravon::settingInt(s, "cmd_max_length", 64 * 1024, 1, 1 << 24));
  c.ownerAllowEmpty = dravon::settingInt(s, "owner_allow_empty", 0, 0, 1) == 1;
  c.maxConnections = static_cast<uint32_t>(dravon::settingInt(s, "cmd_max_connections", 16, 1, 1024));
  SetCmdServiceSettings(c);
  PairingSettings p;
  p.host = dravon::settingText(s, "pairing_host", "");
  p.clientToken = dravon::settingText(s, "pairing_client_token", "");
  p.caFile = k.caFile;
  SetPairingSettings(p);
  SetLanPort(static_cast<uint16_t>(dravon::settingInt(s, "lan_port", kDefaultLanPort, 1, 65535)));
  SetLog2FileMax(static_cast<size_t>(dravon::settingInt(s, "velmor_log_max", 0, 0, 1 << 30)));
}

int sample_MainEntry(int argc, char** argv) {
  agent = Agent{};
  cmd_config = CmdConfig{};
  reconnectflag.store(-1);
  const int pid = static_cast<int>(::getpid());
  LoadAgentSettings();
  log2file("[%d] start \n", pid);
  std::printf("m2m for dravon %s %s\n", __DATE__, __TIME__);
  log2file("m2m for dravon %s %s\n", __DATE__, __TIME__);
  struct sigaction sa {};
  sa.sa_handler = CtrlHandler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  ConnInvoker_setConfigPath(dravon::root_path("/tmp/").c_str());
  {
    std::lock_guard<std::mutex> lock(vecTunnelInfoMutex);
    vecTunnelInfo.reset(new (std::nothrow) vector<std::unique_ptr<TunnelInfo>>(10));
  }
  if (!parse_options(argc, argv)) return usage();
  write_pid_file(argc > 0 ? argv[0] : "velmorm2m");
  if (agent.hostMode) {
    if (agent.bSecurity && !start_cmd_service(agent.conf_host.SID)) {
      log2file("velmor cmd service start fail\n");
      log2file("does port %d has been occupied\n", GetCmdServiceSettings().port);
      log2file("[%d] end -1\n", pid);
      dravon::Clock::get().sleep_for(std::chrono::seconds(1));
      return -1;
    }
    StartConn();
    std::printf("velmorM2M version %s\n", ConnInvoker_getVersion());
    if (agent.lanDiscovery) {
      std::printf("Bonjour Start\n");
      ConnInvoker_StartHostLAN(agent.conf_host.SID.c_str());
    }
    supervise();
  } else if (agent.lanDiscovery) {
    std::printf("can not open bonjour without host\n");
  }
  StopConn();
  if (agent.lanDiscovery) {
    ConnInvoker_StopLan();
    agent.lanDiscovery = false;
  }
  if (agent.bSecurity) stop_cmd_service();
  log2file("[%d] end 0\n", pid);
  return 0;
}

}  // namespace velmor
