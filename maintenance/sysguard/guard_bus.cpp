// The watchdog's D-Bus side: handlers on the listener thread, outgoing calls on the sending
// connection. Handlers run one at a time; "alive" takes the loop's mutex, so it waits for the end
// of a pass; "rewriteEntire" holds the listener for the whole download and update.
#include "guard_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "crash_log.h"
#include "dravon/clock.h"
#include "dravon/paths.h"
#include "dravonlog.h"
#include "processes.h"

namespace dravon::sysguard {
namespace {

constexpr const char* kBusName = "com.dravon-tech.www.sysguard";
constexpr const char* kPlatform = "com.dravon-tech.www.platform";
constexpr const char* kPlatformPath = "/com/DravonTech/message/checkupdat";
constexpr const char* kSdk = "com.dravon-tech.www.sdk";
constexpr const char* kSdkPath = "/com/DravonTech/watchdog";
constexpr int kPlatformTimeoutMs = 5000;
constexpr int kSdkTimeoutMs = 1000;
// Answers about senders kept at most; the cache starts over when full.
constexpr size_t kKnownSendersMax = 256;
// The services stopped before a whole-flash rewrite, and the wireless drivers unloaded.
constexpr const char* kStoppedServices[] = {"httpd", "ntpclient", "udhcpc", "udhcpd", "crond", "nvram_daemon"};
constexpr const char* kUnloadedModules[] = {"rt2860v2_ap", "rt2860v2_sta"};
// LED codes of the controller daemon during a rewrite.
constexpr uint32_t kLedFetching = 16, kLedFetchFailed = 8, kLedFetched = 4;

// libdbus's own reading of arguments, for its error text.
class ArgReader {
 public:
  explicit ArgReader(DBusMessage* msg) : msg_(msg) { dbus_error_init(&err_); }
  ~ArgReader() { dbus_error_free(&err_); }
  template <class... T>
  bool get(T... typed) {
    return dbus_message_get_args(msg_, &err_, typed..., DBUS_TYPE_INVALID);
  }
  const char* error() const { return err_.message ? err_.message : "bad arguments"; }

 private:
  DBusMessage* msg_;
  DBusError err_;
};

// Sleeps the whole of `d` on the clock, whatever wakes it early (only the loop answers SIGUSR1).
void sleep_whole(Clock::duration d) {
  Clock& clock = Clock::get();
  const auto end = clock.now() + d;
  for (auto now = clock.now(); now < end; now = clock.now()) clock.sleep_for(end - now);
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

GuardBus::GuardBus(GuardState& state, const Settings& settings, board::ProcReader procs)
    : state_(state),
      settings_(settings),
      procs_(std::move(procs)),
      service_({kBusName,
                {"type='signal',interface='com.DravonTech.process'",
                 "type='signal',interface='com.DravonTech.signal.update'",
                 "type='signal',interface='com.DravonTech.signal.event'",
                 "type='signal',interface='com.DravonTech.signal.json.command'"},
                kTag,
                {}}) {
  // filter_func: the first match in this order serves a message.
  auto route = [this](bool (GuardBus::*handler)(dbus::Request&)) {
    return [this, handler](dbus::Request& req) { return (this->*handler)(req); };
  };
  service_.on_method("com.DravonTech.watchdog.oom", "getList", route(&GuardBus::dravon_dbus_oom_getlist));
  service_.on_signal("com.DravonTech.signal.event", "fwVersion", route(&GuardBus::dravon_dbus_listen_fw_version));
  service_.on_signal("com.DravonTech.signal.update", "alive", route(&GuardBus::dbus_fw_update_alive));
  service_.on_signal("com.DravonTech.signal.update", "rewriteEntire", route(&GuardBus::dravon_dbus_listen_rewriteEntire));
  service_.on_method("com.DravonTech.watchdog", "stopTracking", route(&GuardBus::dbus_stop_tracking));
  service_.on_signal("com.DravonTech.signal.json.command", "kick_thedog", route(&GuardBus::dravon_dbus_kick_thedog));
  service_.on_signal("com.DravonTech.signal.event", "command", [](dbus::Request&) { return true; });
  service_.on_method("com.DravonTech.watchdog", "getfwver", route(&GuardBus::dravon_dbus_get_fw_version));
}

GuardBus::~GuardBus() { dbus_close(); }

int GuardBus::dbus_init() {
  if (dbus_conn.load()) return 0;
  std::string error;
  if (service_.start(&error)) {
    dbus_conn = &service_.sender();
    return 0;
  }
  // Without the listener sysguard still calls out; its own callers time out.
  std::fprintf(stderr, "Connection Error (%s)\n", error.c_str());
  own_sender_ = dbus::Connection::open_system(&error);
  if (!own_sender_) {
    dravon_log_write(6, __func__, __LINE__, kTag, "Connection Error (%s)\n", error.c_str());
    return -1;
  }
  dbus_conn = own_sender_.get();
  return 0;
}

void GuardBus::dbus_close() {
  dbus_conn = nullptr;
  service_.stop();
  own_sender_.reset();
}

// ---- Calls ----

std::optional<std::string> GuardBus::platform_call(const char* iface, const char* member, const std::string& arg) {
  if (!dbus_conn.load() && dbus_init() != 0) {
    dravon_log_write(6, member, __LINE__, kTag, "dbus_init fail.\n");
    return std::nullopt;
  }
  dbus::Message msg(dbus_message_new_method_call(kPlatform, kPlatformPath, iface, member));
  if (!msg || !dbus::append_args(msg.get(), arg)) {
    dravon_log_write(6, member, __LINE__, kTag, "Could not allocate D-BUS message\n");
    return std::nullopt;
  }
  dbus::Message reply = dbus_conn.load()->call(msg.get(), kPlatformTimeoutMs);
  if (!reply) {
    dravon_log_write(6, member, __LINE__, kTag, "No reply\n");
    return std::nullopt;
  }
  dbus::Reader r(reply.get());
  std::string text;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  if (r.at_end()) {
    dravon_log_write(6, member, __LINE__, kTag, "Message has no arguments!\n");
    return std::nullopt;
  }
  if (r.next(text)) return text;
  if (r.next(i32)) return std::to_string(i32);
  if (r.next(u32)) return std::to_string(u32);
  dravon_log_write(6, member, __LINE__, kTag, "unexpected reply type %c\n", r.type());
  return std::nullopt;
}

std::optional<std::string> GuardBus::dbus_get_model() {
  return platform_call("com.DravonTech.platform.admin", "getModel", "getPlatform");
}

std::optional<std::string> GuardBus::dbus_get_nvram(const std::string& key) {
  return platform_call("com.DravonTech.platform.nvram", "get", key);
}

std::optional<std::string> GuardBus::dbus_get_fw_version() {
  dbus::Connection* conn = dbus_conn.load();
  if (!conn) {
    dravon_log_write(6, __func__, __LINE__, kTag, "dbus_conn is NULL\n");
    return std::nullopt;
  }
  dbus::Message msg(dbus_message_new_method_call(kSdk, kSdkPath, "com.DravonTech.firmware", "version"));
  if (!msg || !dbus::append_args(msg.get(), "getVersion")) {
    dravon_log_write(6, __func__, __LINE__, kTag, "Could not allocate D-BUS message\n");
    return std::nullopt;
  }
  dbus::Message reply = conn->call(msg.get(), kSdkTimeoutMs);
  if (!reply) {
    dravon_log_write(6, __func__, __LINE__, kTag, "No reply\n");
    return std::nullopt;
  }
  const char* version = nullptr;
  ArgReader args(reply.get());
  if (!args.get(DBUS_TYPE_STRING, &version)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "%s\n", args.error());
    return std::nullopt;
  }
  return std::string(version);
}

int32_t GuardBus::dbus_control_LED(const std::string& led, uint32_t value) {
  dravon_log_write(3, __func__, __LINE__, kTag, "enter %s, led: %s\n", __func__, led.c_str());
  dbus::Connection* conn = dbus_conn.load();
  if (!conn) {
    dravon_log_write(6, __func__, __LINE__, kTag, "dbus_conn is NULL\n");
    return -1;
  }
  dbus::Message msg(dbus_message_new_method_call(kSdk, kSdkPath, "com.DravonTech.control.LED", "command"));
  if (!msg || !dbus::append_args(msg.get(), led, value)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "Could not allocate D-BUS message\n");
    return -1;
  }
  dbus::Message reply = conn->call(msg.get(), kSdkTimeoutMs);
  if (!reply) {
    dravon_log_write(6, __func__, __LINE__, kTag, "No reply\n");
    return -1;
  }
  int32_t ret = -1;
  ArgReader args(reply.get());
  if (!args.get(DBUS_TYPE_INT32, &ret)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "%s\n", args.error());
    return -1;
  }
  dravon_log_write(3, __func__, __LINE__, kTag, "ret: %d\n", ret);
  return ret;
}

// ---- Who may change the watchdog's state ----

bool GuardBus::trusted_sender(DBusMessage* msg) {
  const char* sender = dbus_message_get_sender(msg);
  dbus::Connection* conn = dbus_conn.load();
  if (!sender || !conn) return false;
  {
    std::lock_guard<std::mutex> lock(senders_mutex_);
    auto it = senders_.find(sender);
    if (it != senders_.end()) return it->second;
  }
  DBusError err;
  dbus_error_init(&err);
  const unsigned long uid = dbus_bus_get_unix_user(conn->raw(), sender, &err);
  const bool known = !dbus_error_is_set(&err);
  // A sender that sent and left at once (dbus-send, update's last "alive") can no longer be asked
  // about: the bus admitted its message, and the board's bus policy admits these only from root.
  const bool gone = dbus_error_has_name(&err, DBUS_ERROR_NAME_HAS_NO_OWNER);
  dbus_error_free(&err);
  if (!known) return gone;  // asked again next time
  const bool trusted = settings_.trusts(static_cast<uid_t>(uid));
  if (!trusted) dravon_log_write(5, __func__, __LINE__, kTag, "untrusted sender %s, uid %lu\n", sender, uid);
  std::lock_guard<std::mutex> lock(senders_mutex_);
  if (senders_.size() >= kKnownSendersMax) senders_.clear();
  senders_.emplace(sender, trusted);
  return trusted;
}

// ---- Handlers ----

bool GuardBus::dravon_dbus_oom_getlist(dbus::Request& req) {
  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s\n", __func__);
  auto pids = procs_.processes();
  if (!pids) {
    dravon_log_write(6, __func__, __LINE__, kTag, "can't open /proc");
    return false;
  }
  const char* cmd = nullptr;
  ArgReader args(req.message());
  if (!args.get(DBUS_TYPE_STRING, &cmd)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "%s\n", args.error());
    return false;
  }
  dravon_log_write(3, __func__, __LINE__, kTag, "cmd: %s\n", cmd);

  // Every process gives three values: an unreadable score is an empty text, so that readers can
  // take the list in threes.
  struct Entry {
    int32_t pid;
    std::string command, score;
  };
  std::vector<Entry> entries;
  for (long pid : *pids) {
    auto line = procs_.first_line(pid, "cmdline");
    if (!line || line->empty()) continue;
    Entry e{static_cast<int32_t>(pid), line->c_str(), procs_.first_line(pid, "oom_score").value_or("")};
    if (!dbus_validate_utf8(e.command.c_str(), nullptr) || !dbus_validate_utf8(e.score.c_str(), nullptr)) {
      dravon_log_write(6, __func__, __LINE__, kTag, "Out Of Memory!\n");
      continue;
    }
    entries.push_back(std::move(e));
  }
  dbus::Message reply = req.new_reply();
  bool ok = reply != nullptr;
  if (ok && !entries.empty()) {  // a STRUCT cannot be empty
    dbus::Writer w(reply.get());
    dbus::Writer list = w.open_struct();
    for (const auto& e : entries) list << e.pid << e.command << e.score;
    w.close_container(list);
    ok = w.ok();
  }
  if (!ok || !req.send(reply.get())) {
    dravon_log_write(6, __func__, __LINE__, kTag, "Out Of Memory!\n");
    return false;
  }
  dravon_log_write(2, __func__, __LINE__, kTag, "leave %s\n", __func__);
  return true;
}

bool GuardBus::dravon_dbus_listen_fw_version(dbus::Request& req) {
  if (!trusted_sender(req.message())) return false;
  const char* version = nullptr;
  const char* date = nullptr;
  ArgReader args(req.message());
  if (!args.get(DBUS_TYPE_STRING, &version, DBUS_TYPE_STRING, &date)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "%s\n", args.error());
    return false;
  }
  if (state_.set_fw_ver_once(version)) {
    dravon_log_write(3, __func__, __LINE__, kTag, "fw_ver: %s, date: %s\n", version, date);
    prepareCrashArgs(state_);
  }
  return true;
}

bool GuardBus::dbus_fw_update_alive(dbus::Request& req) {
  if (!trusted_sender(req.message())) return false;
  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s\n", __func__);
  int32_t alive = 0;
  ArgReader args(req.message());
  if (!args.get(DBUS_TYPE_INT32, &alive)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "%s\n", args.error());
    return false;
  }
  if (alive == 1 && state_.stopTracking == 0) {
    dravon_log_write(4, __func__, __LINE__, kTag, "killing processes\n");
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      state_.stopTracking = 1;
      board::killall("app");
    }
    dravon_log_write(4, __func__, __LINE__, kTag, "killing processes end\n");
  } else if (alive == 0) {
    dravon_log_write(4, __func__, __LINE__, kTag, "restart platform\n");
    std::lock_guard<std::mutex> lock(state_.mutex);
    board::killall("platform");
    board::start_line("platform &");
    sleep_whole(std::chrono::seconds(10));
    state_.stopTracking = 0;
  }
  dravon_log_write(2, __func__, __LINE__, kTag, "leave %s\n", __func__);
  return true;
}

bool GuardBus::dravon_dbus_listen_rewriteEntire(dbus::Request& req) {
  if (!trusted_sender(req.message())) return false;
  dravon_log_write(2, __func__, __LINE__, kTag, "enter %s\n", __func__);
  const char* name = nullptr;
  ArgReader args(req.message());
  if (!args.get(DBUS_TYPE_STRING, &name)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "%s\n", args.error());
    return false;
  }
  dravon_log_write(3, __func__, __LINE__, kTag, "filename: %s\n", name);
  const std::string filename = name;
  if (filename.empty() || filename == "." || filename == ".." || filename.find('/') != std::string::npos)
    dravon_log_write(6, __func__, __LINE__, kTag, "not a file name: %s\n", name);
  else
    rewriteEntire(filename);
  dravon_log_write(2, __func__, __LINE__, kTag, "leave %s\n", __func__);
  return true;
}

void GuardBus::rewriteEntire(const std::string& filename) {
  // tftp is an outside program: it gets the local file's path on this machine.
  const std::string local = root_path("/tmp/" + filename);
  const std::vector<std::string> tftp = {"tftp", "-g", "-r", filename, settings_.tftp_server, "-l", local};
  auto fail = [&] {
    dbus_control_LED("LOGO", kLedFetchFailed);
    dravon_log_write(6, "rewriteEntire", __LINE__, kTag, "cmd: %s fail.\n", joined(tftp).c_str());
  };
  // Without a server nothing can be fetched: the services stay up.
  if (settings_.tftp_server.empty()) return fail();

  state_.stopTracking = 1;
  for (const char* service : kStoppedServices) board::killall(service);
  for (const char* module : kUnloadedModules) board::rmmod(module);
  board::drop_caches();
  dbus_control_LED("LOGO", kLedFetching);

  // Only a whole download may reach the flash: a stale or short file written from offset 0 would
  // leave the board unbootable.
  ::unlink(local.c_str());
  struct stat st {};
  if (board::start_program(tftp, board::Wait::for_exit) != 0 || ::lstat(local.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size == 0)
    return fail();

  dbus_control_LED("LOGO", kLedFetched);
  board::start_program({"update", "-m", state_.model().value_or(""), "-d", "/tmp/" + filename, "-a", "0x00", "-r", "0"},
                       board::Wait::for_exit);
}

bool GuardBus::dbus_stop_tracking(dbus::Request& req) {
  if (!trusted_sender(req.message())) return false;
  int32_t value = 0;
  ArgReader args(req.message());
  if (!args.get(DBUS_TYPE_INT32, &value)) {
    std::fprintf(stderr, "%s\n", args.error());
    return false;
  }
  dravon_log_write(3, __func__, __LINE__, kTag, "stop tracking: %d\n", value);
  state_.stopTracking = value;
  return req.reply(int32_t{1});
}

bool GuardBus::dravon_dbus_kick_thedog(dbus::Request& req) {
  if (!trusted_sender(req.message())) return false;
  uint16_t flag = 0;
  ArgReader args(req.message());
  if (!args.get(DBUS_TYPE_UINT16, &flag)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "%s\n", args.error());
    return false;
  }
  if (flag != 0) {
    dravon_log_write(4, __func__, __LINE__, kTag, "######  received dbus signal from app date: %d ########### \n", flag);
    state_.StopDbus = 1;
    state_.restartCnt2 = 0;
  }
  return true;
}

bool GuardBus::dravon_dbus_get_fw_version(dbus::Request& req) {
  int32_t unused = 0;
  ArgReader args(req.message());
  if (!args.get(DBUS_TYPE_INT32, &unused)) {
    std::fprintf(stderr, "%s\n", args.error());
    return false;
  }
  return req.reply(state_.fw_ver().value_or(""));
}

}  // namespace dravon::sysguard
