// Flash partitions by name (mtd_access.h) and the erase-then-write of a buffer from offset 0.
// Runs on the caller's thread (normally the system-job thread); the partition is open for one call.
#include "db/mtd_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "dravon/paths.h"
#include "dravon/unique_fd.h"
#include "dravonlog.h"

namespace {

constexpr const char* kTag = "MTD";
constexpr size_t kChunk = 64 * 1024;

// A plain file opened by the fallback path: reads and writes work, the flash requests fail as the
// kernel fails them on a file that is no MTD device.
class PlainFile final : public dravon::mtd::Device {
 public:
  explicit PlainFile(dravon::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const override { return fd_.get(); }
  bool info(dravon::mtd::Info&) override { return no_ioctl(); }
  bool erase(uint32_t, uint32_t) override { return no_ioctl(); }
  bool lock(uint32_t, uint32_t) override { return no_ioctl(); }
  bool unlock(uint32_t, uint32_t) override { return no_ioctl(); }
  ssize_t read(void* buf, size_t count) override { return ::read(fd_.get(), buf, count); }
  ssize_t write(const void* buf, size_t count) override { return ::write(fd_.get(), buf, count); }
  off_t seek(off_t offset, int whence) override { return ::lseek(fd_.get(), offset, whence); }

 private:
  static bool no_ioctl() {
    errno = ENOTTY;
    return false;
  }
  dravon::UniqueFd fd_;
};

// The partition number of the first "mtdN:" line of the table that names `name`; -1 for none.
int FindPartitionNumber(const char* name) {
  std::ifstream table(dravon::root_path("/proc/mtd"));
  if (!table) return -1;
  std::string line;
  while (std::getline(table, line)) {
    if (line.size() > 4095) line.resize(4095);
    int n = -1;
    if (std::sscanf(line.c_str(), "mtd%d:", &n) == 1 && n >= 0 && line.find(name) != std::string::npos) return n;
  }
  return -1;
}

}  // namespace

std::unique_ptr<dravon::mtd::Device> MTD_Open(const char* name, int flags) {
  if (!name) return nullptr;
  const int access = flags & O_ACCMODE;
  const int n = FindPartitionNumber(name);
  if (n >= 0) {
    const std::string num = std::to_string(n);
    if (auto d = dravon::mtd::Device::open(dravon::root_path("/dev/mtd/" + num), access)) return d;
    return dravon::mtd::Device::open(dravon::root_path("/dev/mtd" + num), access);
  }
  if (auto d = dravon::mtd::Device::open(name, access)) return d;
  dravon::UniqueFd fd(::open(name, access | O_CLOEXEC));
  if (!fd) return nullptr;
  return std::make_unique<PlainFile>(std::move(fd));
}

int MTD_Write(const char* name, const uint8_t* data, size_t length) {
  auto dev = MTD_Open(name, O_RDWR | O_SYNC);
  if (!dev) {
    fprintf(stderr, "Could not open mtd device: %s\n", name);
    return -1;
  }
  dravon::mtd::Info info;
  if (!dev->info(info) || info.erasesize == 0) {
    fprintf(stderr, "Could not get MTD device info from %s\n", name);
    return -1;
  }
  DRAVON_LOG(3, kTag, "MTD EraseSize:%d\n", static_cast<int>(info.erasesize));
  DRAVON_LOG(3, kTag, "len: %d", static_cast<int>(length));
  if (length == 0) return 0;
  fputs(" [ ]", stderr);
  uint64_t erased = 0;  // bytes from offset 0 already erased
  for (size_t done = 0; done < length;) {
    const size_t n = std::min(kChunk, length - done);
    while (erased < done + n) {
      if (erased + info.erasesize > info.size ||
          !dev->erase(static_cast<uint32_t>(erased), info.erasesize)) {
        fprintf(stderr, "Erasing mtd failed: %s, start: 0x%x, length: 0x%x\n", strerror(errno),
                static_cast<unsigned>(erased), static_cast<unsigned>(info.erasesize));
        return -1;
      }
      fputc('e', stderr);
      erased += info.erasesize;
    }
    fputc('w', stderr);
    const ssize_t w = dev->write(data + done, n);
    if (w != static_cast<ssize_t>(n)) {
      fprintf(stderr, w < 0 ? "Error writing image.\n" : "Insufficient space.\n");
      return -1;
    }
    done += n;
  }
  fputs("\b\b\b\b", stderr);
  return 0;
}
