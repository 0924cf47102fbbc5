// The updater's progress: the status text that "getupdatestatus" returns, and the step counters of
// a dual-image write that turn into the "%3d %%" texts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace dravon::update {

constexpr const char* kTag = "update";

// The status text, written by the main thread and read by the bus listener, both under the mutex.
extern std::mutex progress_mutex;
extern std::string update_progress;

// Set when a kernel image was given (-k); only then are steps counted. Main thread only.
extern std::string kernelPath;
// Steps of the running dual-image write and steps done (main thread only).
extern int progressTotal;
extern int progressCount;

// Replaces the status text and logs it at level 4.
void updateStatus(const std::string& text);
// A copy of the status text, taken under the mutex.
std::string currentStatus();
// One erase, write or compare step at flash `address`: counted, and shown as a percentage, for a
// kernel image's dual write at or above the first boot slot, until the count passes the total.
void progressStep(uint32_t address);

}  // namespace dravon::update
