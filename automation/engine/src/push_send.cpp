// Push sending: one sender command per eligible phone goes onto sysCmdListHead, and a single
// detached push thread runs the commands one at a time in queue order. Senders are started
// directly with an argument vector (no shell), found on PATH, each in a process group of its own,
// and killed when they outlive the sender time-out, so one stalled connection cannot hold back
// the pushes queued behind it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/store.h"
#include "engine/event_log.h"
#include "engine/push.h"
#include "engine_log.h"

extern char** environ;

namespace app {
namespace {

// 1 while the push thread exists; guarded by sysCmdList_mutex.
int pushThreadRunning = 0;
std::atomic<int64_t> senderTimeoutMs{60000};

constexpr auto kReapPoll = std::chrono::milliseconds(5);

// With sysCmdList_mutex held.
void queueCommand(std::vector<std::string> argv) {
  Owned<SysCmd> cmd = callocSysCmd();
  if (!cmd) return;
  cmd->cmd = argv.front();
  cmd->argv = std::move(argv);
  listAppend(std::move(cmd), sysCmdListHead);
}

// With sysCmdList_mutex held: starts the push thread when none runs and lines wait.
void startPushThreadLocked() {
  if (pushThreadRunning || sysCmdListHead.empty()) return;
  pushThreadRunning = 1;
  try {
    std::thread(doPushThread).detach();
  } catch (const std::system_error&) {
    APP_LOG(6, "Create thread failed. doPushThread\n");
    pushThreadRunning = 0;
  }
}

// Waits for the sender; kills its process group once the time-out has passed.
void reap(pid_t pid, const std::string& program) {
  const auto limit = std::chrono::milliseconds(senderTimeoutMs.load());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kReapPoll);
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  APP_LOG(5, "%s still ran after %lld ms: killed\n", program.c_str(), static_cast<long long>(limit.count()));
}

// Runs one command and waits for it; its exit status is not looked at.
void runCommand(const SysCmd& cmd) {
  if (cmd.argv.empty()) return;
  std::vector<char*> argv;
  for (const std::string& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int err = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    APP_LOG(6, "cannot start %s: %s\n", cmd.cmd.c_str(), std::strerror(err));
    return;
  }
  reap(pid, cmd.cmd);
}

}  // namespace

std::optional<std::vector<std::string>> pushSenderArgv(const RegDevice& phone, const std::string& message,
                                                       const std::string& uuid) {
  if (phone.platform == "ios") return std::vector<std::string>{"apnsnotify", phone.app_id, phone.token, uuid, message};
  if (phone.platform == "android") return std::vector<std::string>{"gcmnotify", phone.app_id, phone.token, message};
  return std::nullopt;
}

int sendPushMsg(const std::string& message, const std::string& uuid) {
  if (uuid.empty()) {
    APP_LOG(6, "strlen(uuid) == 0\n");
    return -1;
  }
  int ret = 0;
  {
    std::lock_guard<std::mutex> phones(pushDevList_mutex);
    for (const auto& wrapper : pushDevsListHead) {
      const RegDevice* phone = wrapper->dev.get();
      if (!phone || phone->token.empty() || phone->disable_notifications == 1) continue;
      ret = 1;
      std::string own = phone->gateway_name.empty() ? message : phone->gateway_name + " => " + message;
      if (auto argv = pushSenderArgv(*phone, own, uuid)) {
        std::lock_guard<std::mutex> queue(sysCmdList_mutex);
        queueCommand(std::move(*argv));
      }
      addPushRecentEvent(phone, own, uuid);
    }
  }
  std::lock_guard<std::mutex> queue(sysCmdList_mutex);
  startPushThreadLocked();
  return ret;
}

void sendMail(const std::string& email, const std::string& password, const std::string& message) {
  if (email.empty() || password.empty()) return;
  std::lock_guard<std::mutex> queue(sysCmdList_mutex);
  queueCommand({"mail", "-u", email, "-p", password, "-m", message});
}

void doPushThread() {
  for (;;) {
    Owned<SysCmd> cmd;
    {
      std::lock_guard<std::mutex> queue(sysCmdList_mutex);
      if (sysCmdListHead.empty()) {
        pushThreadRunning = 0;
        return;
      }
      cmd = std::move(sysCmdListHead.front());
      sysCmdListHead.pop_front();
    }
    runCommand(*cmd);
  }
}

void setPushSenderTimeout(std::chrono::milliseconds limit) { senderTimeoutMs = limit.count(); }

bool pushThreadRunningNow() {
  std::lock_guard<std::mutex> queue(sysCmdList_mutex);
  return pushThreadRunning != 0;
}

}  // namespace app
