// Life cycle of the controller daemon: options, start-up order, worker threads, signals and
// shut-down, the system-job thread that writes prepared buffers to flash, the LEDs of the auxiliary
// controller, and two small JSON command builders.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controller.h"  // SdkOptions

// 1, or -1 after logging "getOptions fail" (an unknown option or one without its argument).
int getOptions(int argc, char** argv, SdkOptions* out);

void StartAllThreads();
// Clears the run flag and joins the threads StartAllThreads started.
void StopAllThreads();

// One request to the system-job thread: write (or just release) a prepared flash buffer.
struct SystemJob {
  uint32_t type = 0;
  uint32_t reserved = 0;
  uint32_t argument = 0;
  std::unique_ptr<std::vector<uint8_t>> buffer;
};
int SystemJobAdd(uint32_t type, uint32_t argument, std::unique_ptr<std::vector<uint8_t>> buffer);
void RunSystemJob(SystemJob* job);
void SystemJobPorcessThread();
// True when no system job waits or runs.
bool SystemJobsIdle();

void setSystemLedLogo(uint8_t value);
void setSystemLedAround(uint8_t value);
void setSystemLedMisc(uint8_t value);
void ResetLastLedValues();

std::string dravon_sdk_easy_command(const std::string& word, int uid);
std::string dravon_sdk_sysbtnstate_command();

// The daemon's main: start-up, idle loop, and the end through a terminating signal.
int DravonSdkMain(int argc, char** argv);
