// MTD flash partitions as the gateway drives them: MEMGETINFO, MEMERASE, MEMLOCK and MEMUNLOCK,
// read, write and seek on "/dev/mtdN". On the board these are the kernel's character devices; on
// this machine each partition is a file under DRAVON_ROOT listed in a "/proc/mtd"-style table, with
// NOR semantics (erase sets every bit, a write only clears bits) and failures a test can inject.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravon::mtd {

// What MEMGETINFO reports.
struct Info {
  uint32_t size = 0;       // bytes
  uint32_t erasesize = 0;  // bytes of one erase block
};

// An open partition. Every call returns false or -1 with errno set on failure, as the ioctls and
// the system calls do.
class Device {
 public:
  // Opens `path` with `flags` (O_RDONLY or O_RDWR): the kernel's device when it is a character
  // device, otherwise a stand-in file listed by its name ("mtd3") in the table. Nothing and errno
  // set when it cannot be opened (ENODEV for a file the table does not list).
  static std::unique_ptr<Device> open(const std::string& path, int flags);
  virtual ~Device() = default;

  // The descriptor, for flock.
  virtual int fd() const = 0;
  virtual bool info(Info& out) = 0;
  // [start, start + length) must be whole erase blocks inside the partition (else EINVAL).
  virtual bool erase(uint32_t start, uint32_t length) = 0;
  virtual bool lock(uint32_t start, uint32_t length) = 0;
  virtual bool unlock(uint32_t start, uint32_t length) = 0;
  // At the current position, which they advance. A read stops at the partition's end; a write
  // there fails with ENOSPC, and one that would cross it is cut short.
  virtual ssize_t read(void* buf, size_t count) = 0;
  virtual ssize_t write(const void* buf, size_t count) = 0;
  // lseek semantics; SEEK_END is relative to the partition's size.
  virtual off_t seek(off_t offset, int whence) = 0;
};

// ---- The stand-in's flash ----

// One line of the table: "mtd<N>: <size hex> <erasesize hex> \"<name>\"".
struct Partition {
  std::string name;
  uint32_t size = 0;
  uint32_t erasesize = 0x10000;
  bool locked = false;  // every erase block starts locked
};

// The table file (<root>/proc/mtd) and the file of partition N (<root>/dev/mtdN).
std::string table_path();
std::string partition_path(int index);
// The file of the injected failures (<root>/dev/mtd.faults), and the one that says a "hold" rule is
// holding an operation (<root>/dev/mtd.held). A rule per line:
//   <device> <fail|flip|hold> <info|erase|lock|unlock|read|write> [at <hex offset>] [times <n>|always]
// "fail" makes the call fail with EIO, "flip" inverts the first byte a read returns, "hold" blocks
// the call until the rule is removed from the file. "at" limits a rule to calls whose range covers
// the offset; "times" (default 1) counts how often fail and flip fire before the rule is used up.
std::string faults_path();
std::string held_path();

// Writes the table and creates each partition's file, erased (every byte 0xFF); partition N is the
// Nth entry. False (errno set) on failure.
bool create_flash(const std::vector<Partition>& partitions);
// The table's entry for a device name ("mtd3"); nothing when the table does not list it.
std::optional<Partition> find_partition(const std::string& device);

}  // namespace dravon::mtd
