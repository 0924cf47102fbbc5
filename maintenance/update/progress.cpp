// Status text and step counting of the updater.
#include "progress.h"

#include <cstdio>

#include "dravonlog.h"

namespace dravon::update {
namespace {

// Steps below the first boot slot (a raw write low in the flash) are not counted.
constexpr uint32_t kFirstSlot = 0x490000;

}  // namespace

std::mutex progress_mutex;
std::string update_progress;
std::string kernelPath;
int progressTotal = 0;
int progressCount = 0;

void updateStatus(const std::string& text) {
  std::lock_guard<std::mutex> lock(progress_mutex);
  update_progress = text;
  dravon_log_write(4, __func__, __LINE__, kTag, "%s\n", text.c_str());
}

std::string currentStatus() {
  std::lock_guard<std::mutex> lock(progress_mutex);
  return update_progress;
}

void progressStep(uint32_t address) {
  if (kernelPath.empty() || address < kFirstSlot || progressTotal == 0 || progressCount > progressTotal) return;
  ++progressCount;
  char text[16];
  std::snprintf(text, sizeof text, "%3d %%", static_cast<int>(int64_t{progressCount} * 100 / progressTotal));
  updateStatus(text);
}

}  // namespace dravon::update
