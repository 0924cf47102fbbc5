// The controller's state: the flags and counters that the daemon's threads use to signal each
// other, gathered by concern into the named groups of one ControllerState (ctl()). Each group says
// which threads write it; every field is atomic or guarded by its group's lock. What belongs to one
// module lives in its record (model/records.h). ResetControllerState brings the whole controller,
// module records included, back to its start-up state.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

// What the auxiliary controller reported (serial thread) and the LEDs asked of it: the LED values
// are also written by whichever thread sets a LED, lastLedSent only by that thread.
struct AuxControllerState {
  std::atomic<uint8_t> gSystemLedLogo{1}, gSystemLedAround{1}, gSystemLedMisc{1};
  std::atomic<uint8_t> gBatteryState{0}, gBatteryAdc{0}, gSoundStyle{0}, gM0FuncSwitch{0}, gM0MainVersion{0},
      gM0Version{0};
  std::atomic<uint8_t> gLastBtnState{0}, gSystemButton1{0}, gSystemButton2{0}, gSystemButton3{0},
      gSystemButtonStatus{0};
  std::atomic<uint8_t> gLastWatchDogTimeout{0};  // the last watchdog time-out a command sent
  std::mutex gTM_RtcLock;  // guards gTM_Rtc
  struct tm gTM_Rtc {};
  // The LED values last sent (logo, around, misc; 0xFF: none yet), so a value is sent once.
  std::atomic<uint8_t> lastLedSent[3] = {{0xFF}, {0xFF}, {0xFF}};
};

// The NVM backup and restore exchange: the request builders write the step, the serial thread the
// module's answer (status, sizes, the last buffer read).
struct NvmExchange {
  std::atomic<uint8_t> nvm_backup{0}, nvm_ret{0};
  std::atomic<uint32_t> nvm_len{0}, nvm_offset{0}, nvm_size{0};
  std::mutex gNvmLock;  // guards Ext_NVM_Read
  uint8_t Ext_NVM_Read[128] = {};
};

// The capability re-query of a two-relay smart switch after its end points were typed. The serial
// thread counts capability reports (getcapreportflag up) and arms the countdown (enable_getcap,
// kvrtgid); the senders count requests (getcapreportflag down); the timer thread counts down and
// queues the re-query; the interview and the re-query job disarm and re-arm it (getcap_armed) and
// hold end-point types for a while (Start_typechange, counted down by the timer).
struct CapabilityRequery {
  std::atomic<uint8_t> Start_typechange{0}, enable_getcap{0}, getcap_armed{1}, getcapreportflag{1};
  std::atomic<uint16_t> kvrtgid{0};
};

// Inclusion: the interview marks a running inclusion (includefalg2, includegroupflag, meter_flag)
// for the report handlers on the serial thread; the timer thread clears the marks every minute and
// ends an inclusion or exclusion after four (inandexclude_count).
struct InclusionState {
  std::atomic<uint8_t> inandexclude_count{0}, includefalg2{0}, includegroupflag{0}, meter_flag{0};
};

// The poll of every device, one a second: started by a command, counted by the timer thread.
struct PollingState {
  std::atomic<uint8_t> getswitch_flag{0}, getswitch_count{0};
};

// Switch, basic and scene state. Per gid of the first module (gids below 512): when the JSON command
// that actuates a device sent its command (monotonic milliseconds, low 32 bits) and whether the next
// status change is timed (written by the command, read by the serial thread); when the JSON switch
// command of a two-relay smart switch last switched every relay on or off together (wall seconds, 0:
// not recently). The serial thread writes the scene-status summary (getkvrdJ2_flag, scene_number)
// and the one-shot mask of the next Basic Set (basicSetMask); KVRDJ1, the last relay-1 value of each
// smart switch, is written by the serial thread and by Switch All.
struct SwitchState {
  std::array<std::atomic<uint32_t>, 512> last_exe_tStart{};
  std::array<std::atomic<uint8_t>, 512> exe_duration_flag{};
  std::array<std::atomic<uint32_t>, 512> nowtimeKVRT_251_252{}, nowtimeKVRT_253_254{};
  std::atomic<uint8_t> getkvrdJ2_flag{0};
  std::atomic<int32_t> scene_number{0};
  std::atomic<uint8_t> basicSetMask{255};
  std::array<std::atomic<uint8_t>, 512> KVRDJ1{};
};

// What the serial thread's report handlers leave for the interview (extra job worker): the end-point
// count of the last Multi Channel End Point Report, and the first member of each reported
// multi-channel association group 1 to 10 (index = group). nodeInfoWaitMs: how long the interview
// waits for the node information it requested before it reads the node's classes.
struct InterviewState {
  std::atomic<uint8_t> KVRDcount{0}, KVRBcount{0}, KVSBcount{0};
  std::array<std::atomic<int32_t>, 11> Gdata{};
  std::atomic<int32_t> nodeInfoWaitMs{3000};
};

// User codes: the sender of a User Code Get clears the last answer (userID, userIDstatus,
// usercodesize, usercode_read) that the serial thread fills from User Code and keypad reports; the
// service turns it into text. The read-out job marks its run (gUserCodeReadOut). userIDnum: the last
// reported number of users.
struct UserCodeState {
  std::atomic<uint8_t> userID{0}, userIDstatus{0}, usercodesize{0};
  std::atomic<uint8_t> gUserCodeReadOut{0};
  std::atomic<uint8_t> userIDnum{0};
  std::mutex usercodeReadLock;  // guards usercode_read
  uint8_t usercode_read[10] = {};
};

// Sequence numbers and counts of the sending threads: sends made, the S0 sequence of a two-frame
// encapsulation, the response events queued, and the Simple AV Control sequence number.
struct SendSequences {
  std::atomic<uint32_t> gSendCount{0};
  std::atomic<uint8_t> gLastSecuritySeq{0};
  std::atomic<uint32_t> gEventSeq{0};
  std::atomic<uint8_t> seqnum{0};
};

// The daemon's options (-u, -s) as the main thread read them at start-up.
struct SdkOptions {
  std::string uartDevPath;  // -u: board path of the module's serial device
  std::string dataDir;      // -s
  std::string dataSaveFile, dataSaveTmp, eventFile, eventTmp;
};

// Closed until start-up has set up the records, the database and the threads. The bus listener
// starts first, so its handlers wait here before they touch that state; the main thread opens it
// (also when start-up gives up, so the listener can still be stopped at exit).
class StartupGate {
 public:
  void Open();
  void Wait();

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;  // lock_
};

// Run state: the main thread clears isSystemThreadRunning to stop the worker threads; gTestMode is
// read from NVRAM at start-up.
struct RunState {
  std::atomic<uint32_t> isSystemThreadRunning{1};
  std::atomic<uint8_t> gTestMode{0};
  SdkOptions gOptions;
  StartupGate started;
};

struct ControllerState {
  AuxControllerState m0;
  NvmExchange nvm;
  CapabilityRequery capability;
  InclusionState inclusion;
  PollingState polling;
  SwitchState switches;
  InterviewState interview;
  UserCodeState usercode;
  SendSequences sequences;
  RunState run;
};

extern ControllerState gControllerState;
inline ControllerState& ctl() { return gControllerState; }

// Back to the start-up state: every group above, the module records (with `uartDevPath` as the
// first module's serial device), the event list, the query-watt table, and the service's share
// through its hooks; the start-up gate is left open. Only while none of the daemon's threads runs
// (start-up, tests).
void ResetControllerState(const std::string& uartDevPath);
