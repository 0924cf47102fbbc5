// The controller daemon's start-up, threads, signals and shut-down. Signal handlers only set flags
// and write a byte to a pipe (or, for SIGSEGV, fork and exec the watchdog wake-up); the shut-down
// itself runs on the main thread and ends the process with the signal number.
#include "lifecycle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/settings.h"
#include "controller.h"
#include "db/data_manager.h"
#include "db/mtd_access.h"
#include "dravonlog.h"
#include "hooks.h"
#include "jobs/jobs.h"
#include "jobs/timer.h"
#include "link/aux_controller.h"
#include "link/requests.h"
#include "link/serial_link.h"
#include "model/events.h"
#include "model/product_identity.h"
#include "model/records.h"

extern char** environ;


namespace {

std::vector<std::thread> gThreads;
std::mutex systemJobLock;
std::unique_ptr<std::deque<std::unique_ptr<SystemJob>>> systemJobs;
bool systemJobRunning = false;  // systemJobLock

// Signals: the handlers hand over to the main thread through this pipe.
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t terminating = 0;
pid_t mainPid = 0;
constexpr char kDumpMark = 'U';
// Prepared before any signal: what the SIGSEGV handler executes.
std::vector<std::string> wakeupWords;
std::vector<char*> wakeupArgv;
std::string wakeupPath;

void TerminateHandler(int sig) {
  if (terminating) _exit(sig);
  terminating = 1;
  const char c = static_cast<char>(sig);
  if (write(signalPipe[1], &c, 1) < 0) _exit(sig);
}

void DumpAllocatedHandler(int) {
  if (getpid() != mainPid) return;
  const char c = kDumpMark;
  (void)!write(signalPipe[1], &c, 1);
}

void sighandler(int) {
  static const char msg[] = "catch SIGSEGV\n";
  (void)!write(2, msg, sizeof msg - 1);
  // vfork, not fork: glibc's fork runs its at-fork handlers, which wait for locks (malloc's) that
  // the interrupted thread or another may hold, and the crashing process would hang there.
  if (!wakeupArgv.empty() && vfork() == 0) {
    execve(wakeupPath.c_str(), wakeupArgv.data(), environ);
    _exit(127);
  }
  _exit(1);
}

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin:/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "/usr/bin/" + name;
}

void InstallSignalHandlers() {
  if (pipe2(signalPipe, O_CLOEXEC) != 0) signalPipe[0] = signalPipe[1] = -1;
  wakeupWords = SdkSettings::get().watchdogWakeup;
  wakeupPath = FindProgram(wakeupWords[0]);
  for (auto& w : wakeupWords) wakeupArgv.push_back(w.data());
  wakeupArgv.push_back(nullptr);

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = TerminateHandler;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = DumpAllocatedHandler;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
  sa.sa_handler = sighandler;
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGSEGV, &sa, nullptr);
}

// The end through a terminating signal: stop cameras and the serial thread, then exit with the
// signal number (without running static destructors under the still-running workers).
[[noreturn]] void Terminate(int sig) {
  DRAVON_LOG(3, TAG_SDK, "TerminateHandler Caught signal %d", sig);
  controllerHooks().onvif_close();
  UartControlThreadStop();
  fflush(nullptr);
  _exit(sig);
}

// Waits up to `ms` for a signal handed over by a handler and acts on it.
void IdleWait(int ms) {
  struct pollfd p {signalPipe[0], POLLIN, 0};
  if (signalPipe[0] < 0) {
    DV_Sleep(ms);
    return;
  }
  if (poll(&p, 1, ms) <= 0) return;
  char c;
  if (read(signalPipe[0], &c, 1) != 1) return;
  if (c == kDumpMark)
    controllerHooks().listAllocated();
  else
    Terminate(static_cast<unsigned char>(c));
}

template <class F>
void StartThread(const char* failText, F body) {
  try {
    gThreads.emplace_back(body);
  } catch (const std::system_error&) {
    DRAVON_LOG(6, TAG_SDK, "%s", failText);
  }
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void SetLed(std::atomic<uint8_t>& wanted, int index, uint8_t ledId, uint8_t value) {
  wanted = value;
  RFDongle* sys = gpSystemDongle;
  if (!sys || sys->fd < 0 || ctl().m0.lastLedSent[index] == value) return;
  ctl().m0.lastLedSent[index] = value;
  SendSystemLedCommonCmd(sys, ledId, value);
}

}  // namespace

int getOptions(int argc, char** argv, SdkOptions* out) {
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "u:s:")) != -1) {
    if (c == 'u') {
      out->uartDevPath = optarg;
    } else if (c == 's') {
      out->dataDir = optarg;
      out->dataSaveFile = out->dataDir + "/save001.dat";
      out->dataSaveTmp = out->dataDir + "/save001.tmp";
      out->eventFile = out->dataDir + "/event001.dat";
      out->eventTmp = out->dataDir + "/event001.tmp";
    } else {
      DRAVON_LOG(6, TAG_SDK, "getOptions fail\n");
      return -1;
    }
  }
  return 1;
}

void StartAllThreads() {
  ctl().run.isSystemThreadRunning = 1;
  RFDongle* m = GetDongleByIDX(0);
  StartThread("Create thread failed. ptmSendWakeupQueueThread\n", [m] { SendCmdInQueueThread(m); });
  StartThread("Create thread failed. ZWaveHandlerExtraPorcessThread\n", [m] { ZWaveHandlerExtraProcessThread(m); });
  StartThread("Create thread failed. ZWaveHandlerQuickProcessThread\n", [m] { ZWaveHandlerQuickProcessThread(m); });
  StartThread("Create thread failed. TimerThread\n", [] { TimerThread(); });
  StartThread("Create thread failed. SystemJobPorcessThread\n", [] { SystemJobPorcessThread(); });
}

void StopAllThreads() {
  ctl().run.isSystemThreadRunning = 0;
  for (auto& t : gThreads)
    if (t.joinable()) t.join();
  gThreads.clear();
}

int SystemJobAdd(uint32_t type, uint32_t argument, std::unique_ptr<std::vector<uint8_t>> buffer) {
  std::lock_guard<std::mutex> g(systemJobLock);
  if (!systemJobs) return 0;
  auto job = std::make_unique<SystemJob>();
  job->type = type;
  job->argument = argument;
  job->buffer = std::move(buffer);
  systemJobs->push_back(std::move(job));
  return 1;
}

bool SystemJobsIdle() {
  std::lock_guard<std::mutex> g(systemJobLock);
  return !systemJobRunning && (!systemJobs || systemJobs->empty());
}

void RunSystemJob(SystemJob* job) {
  static const char* const parts[] = {"mtd1", "mtd2", "mtd3", "mtd4", "mtd5"};
  const auto* buf = job->buffer.get();
  if (job->type >= 1 && job->type <= 5) {
    if (buf) MTD_Write(parts[job->type - 1], buf->data(), buf->size());
  } else if (job->type == 11) {
    DRAVON_LOG(2, TAG_SDK, "Save SYS DATA buf:%08X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)));
    if (buf) DataManagerImageWritten(buf->data(), buf->size(), MTD_Write("mtd4", buf->data(), buf->size()) == 0);
  }
  job->buffer.reset();
}

void SystemJobPorcessThread() {
  DRAVON_LOG(4, TAG_SDK, "enter %s thread, pid: %d\n", __func__, static_cast<int>(getpid()));
  {
    std::lock_guard<std::mutex> g(systemJobLock);
    systemJobs = std::make_unique<std::deque<std::unique_ptr<SystemJob>>>();
  }
  while (ctl().run.isSystemThreadRunning) {
    std::unique_ptr<SystemJob> job;
    {
      std::lock_guard<std::mutex> g(systemJobLock);
      if (!systemJobs->empty()) {
        job = std::move(systemJobs->front());
        systemJobs->pop_front();
        systemJobRunning = true;
      }
    }
    if (job) {
      RunSystemJob(job.get());
      std::lock_guard<std::mutex> g(systemJobLock);
      systemJobRunning = false;
    } else {
      DV_Sleep(100);
    }
  }
  std::lock_guard<std::mutex> g(systemJobLock);
  systemJobs.reset();
}

void setSystemLedLogo(uint8_t v) { SetLed(ctl().m0.gSystemLedLogo, 0, M0_LED_LOGO, v); }
void setSystemLedAround(uint8_t v) { SetLed(ctl().m0.gSystemLedAround, 1, M0_LED_AROUND, v); }
void setSystemLedMisc(uint8_t v) { SetLed(ctl().m0.gSystemLedMisc, 2, M0_LED_MISC, v); }
void ResetLastLedValues() {
  for (auto& v : ctl().m0.lastLedSent) v = 0xFF;
}

std::string dravon_sdk_easy_command(const std::string& word, int uid) {
  return "{\"control\":{\"cmd\":" + JsonString(word) + ",\"uid\":" + std::to_string(uid) + "}}";
}

std::string dravon_sdk_sysbtnstate_command() { return "{\"control\":{\"cmd\":\"sysbtnstate\"}}"; }

int DravonSdkMain(int argc, char** argv) {
  if (controllerHooks().dravon_dbus_init() != 0) {
    DRAVON_LOG(6, TAG_SDK, "dravon_dbus_init fail.\n");
    return -1;
  }
  InstallSignalHandlers();
  controllerHooks().initMemDbgMutex();
  mainPid = getpid();
  if (getOptions(argc, argv, &ctl().run.gOptions) < 0) {
    ctl().run.started.Open();
    return -1;
  }
  initProductList();
  InitAllRFDongle(ctl().run.gOptions.uartDevPath);
  InitEventList();
  CreateQueryWattTable();
  DataManagerRestore();
  ctl().run.gTestMode = static_cast<uint8_t>(atoi(controllerHooks().dravon_dbus_get_nvram("testmode").c_str()));
  controllerHooks().onvif_init();
  StartAllThreads();
  UartControlThreadStart();
  setSystemLedLogo(1);
  setSystemLedAround(1);
  controllerHooks().dravon_dbus_signal_fw_version();
  ctl().run.started.Open();

  while (ctl().run.isSystemThreadRunning) IdleWait(10000);

  DRAVON_LOG(2, TAG_SDK, "process will stop.\n");
  StopAllThreads();
  controllerHooks().onvif_close();
  UartControlThreadStop();
  DestoryAllRFDongle();
  FreeQueryWattTable();
  return 0;
}
