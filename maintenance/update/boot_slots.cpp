// A kernel image into both boot slots: the slot the running system did not boot from first, so
// that a power cut during the first write still leaves the running system's slot intact.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dravon/nvram.h"
#include "dravonlog.h"
#include "flash_writer.h"
#include "progress.h"

namespace dravon::update {
namespace {

// NVRAM block of the boot settings.
constexpr int kBootBlock = 0;
// Where the flash sits in the processor's address map; NVRAM slot addresses are CPU addresses.
constexpr uint32_t kFlashBase = 0xbc000000;
// Slots when the boot arguments name neither known root.
constexpr uint32_t kDefaultSlots[2] = {0x490000, 0xa40000};
// Boot arguments of the system in slot 1 (root in mtdblock8) and in slot 2 (mtdblock10).
constexpr const char* kBootedFromSlot1 = "console=ttyS1,57600n8 init=/init root=/dev/mtdblock8";
constexpr const char* kBootedFromSlot2 = "console=ttyS1,57600n8 init=/init root=/dev/mtdblock10";

// A slot: its NVRAM key, or a fixed offset when the key is null.
struct Slot {
  const char* key;
  uint32_t offset;
};

bool write_slot(const std::string& path, const Slot& slot) {
  uint32_t offset = slot.offset;
  if (slot.key) {
    unsigned int address = 0;
    const char* value = nvram_bufget(kBootBlock, slot.key);
    if (std::sscanf(value, "0x%x", &address) != 1) {
      dravon_log_write(6, "updateDualImages", __LINE__, kTag, "%s is not an address: \"%s\"\n", slot.key, value);
      return false;
    }
    offset = static_cast<uint32_t>(address) - kFlashBase;
  }
  return updateFlash(path, offset);
}

}  // namespace

bool updateDualImages(const std::string& path, const std::function<void()>& before_write) {
  dravon_log_write(3, __func__, __LINE__, kTag, "enter %s\n", __func__);
  progressTotal = 0;
  progressCount = 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    dravon_log_write(6, __func__, __LINE__, kTag, "stat: %s\n", std::strerror(errno));
    return false;
  }
  // Two slots, each with an erase, a write and a compare step per 64 KiB.
  uint64_t steps = (static_cast<uint64_t>(st.st_size) + kChunkSize - 1) / kChunkSize * 6;
  progressTotal = steps > INT_MAX ? INT_MAX : static_cast<int>(steps);
  if (before_write) before_write();

  std::string bootargs = nvram_bufget(kBootBlock, "bootargs");
  Slot order[2] = {{nullptr, kDefaultSlots[0]}, {nullptr, kDefaultSlots[1]}};
  if (bootargs == kBootedFromSlot1) {
    order[0] = {"bootAddr_2", 0};
    order[1] = {"bootAddr_1", 0};
  } else if (bootargs == kBootedFromSlot2) {
    order[0] = {"bootAddr_1", 0};
    order[1] = {"bootAddr_2", 0};
  }
  bool written = false;
  for (const Slot& slot : order) written = write_slot(path, slot) || written;
  dravon_log_write(3, __func__, __LINE__, kTag, "leave %s, ret: %s\n", __func__, written ? "SUCCESS" : "FAIL");
  return written;
}

}  // namespace dravon::update
