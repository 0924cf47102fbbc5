// Start-up helpers of the automation daemon: its settings file, the LAN MAC, the NVRAM settings,
// and the two signal handlers, which touch only atomics and async-signal-safe calls.
#include "engine/startup.h"

#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "dravon/unique_fd.h"
#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine_log.h"

extern char** environ;

namespace app {
namespace {

constexpr size_t kUuidMax = 31;
constexpr size_t kUuidLength = 20;

std::atomic<bool> scheduleRequested{false};

// The wake-up command line, ready before any crash: an absolute program path and its arguments.
char killallPath[256];
char argKillall[] = "killall";
char argSignal[] = "-SIGUSR1";
char argSysguard[] = "sysguard";
char* const wakeArgv[] = {argKillall, argSignal, argSysguard, nullptr};

void findKillall() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/killall";
    if (candidate.size() < sizeof killallPath && ::access(candidate.c_str(), X_OK) == 0) {
      std::memcpy(killallPath, candidate.c_str(), candidate.size() + 1);
      return;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

constexpr long kConfigMaxBytesMin = 4096;

// A whole decimal number from `low` to `high`; nothing for any other text.
std::optional<long> decimalIn(const std::string& text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || n < low || n > high) return std::nullopt;
  return n;
}

void doSchedulesSignal(int) { scheduleRequested.store(true); }

// "catch <n>\n" on standard error without stdio.
void writeCatchLine(int sig) {
  char line[32] = "catch ";
  size_t n = 6;
  char digits[12];
  size_t d = 0;
  unsigned value = sig < 0 ? 0u : static_cast<unsigned>(sig);
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && d < sizeof digits);
  while (d) line[n++] = digits[--d];
  line[n++] = '\n';
  ssize_t ignored = ::write(STDERR_FILENO, line, n);
  (void)ignored;
}

}  // namespace

AppSettings loadAppSettings() {
  AppSettings settings;
  std::optional<std::string> text = dravon::read_file(dravon::root_path("/etc/app.conf"));
  if (!text) return settings;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    std::string line = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text->size() : end + 1;
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "lan_interface") settings.lan_interface = value;
    if (key == "push_sender_timeout") {
      if (std::optional<long> seconds = decimalIn(value, 1, 86400))
        settings.push_sender_timeout = static_cast<int>(*seconds);
      else
        APP_LOG(5, "push_sender_timeout %s ignored\n", value.c_str());
    }
    if (key == "config_max_bytes") {
      if (std::optional<long> bytes = decimalIn(value, kConfigMaxBytesMin, static_cast<long>(kBusTextMax)))
        settings.config_max_bytes = static_cast<size_t>(*bytes);
      else
        APP_LOG(5, "config_max_bytes %s ignored\n", value.c_str());
    }
  }
  return settings;
}

std::optional<std::string> getLanMac(const std::string& ifname) {
  dravon::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  if (fd.get() < 0 || ::ioctl(fd.get(), SIOCGIFHWADDR, &ifr) < 0) {
    std::perror("ioctl");
    return std::nullopt;
  }
  const unsigned char* mac = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return std::string(text);
}

void getTUTKUUID(const std::optional<std::string>& text) {
  if (!text) {
    APP_LOG(3, "tutkUUID is not set\n");
    return;
  }
  tutkUUID.set(text->substr(0, kUuidMax));
  APP_LOG(3, "tutkUUID: %s\n", tutkUUID.get().c_str());
}

void applyOnOff(const std::string& word, std::atomic<int>& flag, const char* onLine, const char* offLine) {
  if (word != "1" && word != "0") return;
  APP_LOG(4, word == "1" ? onLine : offLine, word.c_str());
  flag = word == "1" ? 1 : 0;
}

void readEngineSettings() {
  appstart_time_flag = static_cast<int>(nvramInt("appstart_time_flag"));
  checkbox = static_cast<uint32_t>(nvramInt("jsonsetcheckbox"));
  lon = nvramDouble("setastclock_lon");
  lat = nvramDouble("setastclock_lat");
  enast = static_cast<int>(nvramInt("enableastclock"));
  getTUTKUUID(app_dbus_get_nvram("TUTK_UUID"));
  if (tutkUUID.get().size() != kUuidLength) getTUTKUUID(app_dbus_get_nvram("UUID"));

  std::string mode = nvramText("doscenemode");
  APP_LOG(4, "nvram read doscenemode value= %s\n", mode.c_str());
  applyOnOff(mode, Check_reply, "scene name 1: %s\n", "scene name 0: %s\n");
  std::string customer = nvramText("customerName");
  if (customer == "eVanto") {
    APP_LOG(4, "customer name eVanto 1: %s\n", customer.c_str());
    Enablupdatepush = 1;
  } else {
    APP_LOG(4, "customer name NULL: %s\n", customer.c_str());
    Enablupdatepush = 0;
  }
}

void installSignalHandlers() {
  findKillall();
  struct sigaction usr1 {};
  usr1.sa_handler = doSchedulesSignal;
  sigemptyset(&usr1.sa_mask);
  usr1.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &usr1, nullptr);
  struct sigaction segv {};
  segv.sa_handler = sighandler;
  sigemptyset(&segv.sa_mask);
  segv.sa_flags = SA_RESETHAND;
  ::sigaction(SIGSEGV, &segv, nullptr);
}

bool takeScheduleRequest() { return scheduleRequested.exchange(false); }

void sighandler(int sig) {
  writeCatchLine(sig);
  app_quit.store(1);
  if (killallPath[0]) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    pid_t child = _Fork();  // fork without the atfork handlers, safe in a signal handler
#else
    pid_t child = fork();
#endif
    if (child == 0) {
      ::execve(killallPath, wakeArgv, environ);
      _exit(127);
    }
  }
  _exit(1);
}

}  // namespace app
