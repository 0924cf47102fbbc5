// The bootstrap agent's guard, signal exit and cycle. One thread; the only asynchronous entry is
// exitHook, which may run at any point, also while a command or the bootstrap program runs.
#include "agent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "camera_log.h"
#include "dravon/clock.h"
#include "dravon/paths.h"
#include "md5.h"
#include "portal.h"
#include "shell_tools.h"

extern char** environ;

namespace {

// What exitHook writes and runs, made before the handler is installed: it may not allocate.
std::string killLine;  // the kill command and a line feed
std::string killCmd;
const char* killArgv[4];

}  // namespace

void exitHook(int) {
  ssize_t written = ::write(STDOUT_FILENO, killLine.data(), killLine.size());
  (void)written;
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve("/bin/sh", const_cast<char* const*>(killArgv), environ);
    ::_exit(127);
  }
  if (pid > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::_exit(0);
}

void installExitHook() {
  killCmd = killAllCmd(kBootstrapName);
  killLine = killCmd + "\n";
  killArgv[0] = "sh";
  killArgv[1] = "-c";
  killArgv[2] = killCmd.c_str();
  killArgv[3] = nullptr;

  struct sigaction action {};
  action.sa_handler = exitHook;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGSEGV, SIGABRT, SIGTERM};
  // One exit at a time: the other three wait while the handler runs.
  for (int s : signals) sigaddset(&action.sa_mask, s);
  for (int s : signals) ::sigaction(s, &action, nullptr);
}

void killAllBootstraps() { killAllProc(kBootstrapName); }

bool isProcRunning(std::string name) {
  for (;;) {
    const std::string path = dravon::root_path("/var/run") + "/" + name + ".pid";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      std::printf("Failed to create pid file, retry.  Proc : %s\n", name.c_str());
      std::fflush(stdout);
      dravon::Clock::get().sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      std::printf("Another instance of daemon is running. Proc : %s\n", name.c_str());
      std::fflush(stdout);
      return true;
    }
    return false;
  }
}

bool getBootstrapFromPortal(std::string mac, std::string path) {
  if (myCurl(checkBootstrapApi(mac, getFileMD5(path))) == "1") return true;
  if (!myCurlToFile(getBootstrapApi(mac), path)) return false;
  // The same question decides whether the downloaded file may run: a partial or stale file never does.
  return myCurl(checkBootstrapApi(mac, getFileMD5(path))) == "1";
}

void bootstrapCycle(const std::string& path) {
  CameraLogUtil* log = CameraLogUtil::getInstance();
  log->toLog("Get mac ...");
  const std::string mac = getMacByCommand();
  if (!mac.empty()) {
    log->toLog("Mac : %s", mac.c_str());
    log->toLog("Get boostrap ...");
    if (getBootstrapFromPortal(mac, path)) {
      log->toLog("Get boostrap success and then execute bootstrap");
      runCmd(toCmd(false, "chmod 755 %s ", shellWord(path).c_str()));
      runCmd(toCmd(false, "%s %s", shellWord(path).c_str(), mac.c_str()));
      log->toLog("Leave bootstrap");
    }
  }
  log->toLog("%s sleep %d s", kAgentName, static_cast<int>(kCyclePeriod.count()));
  dravon::Clock::get().sleep_for(kCyclePeriod);
}
