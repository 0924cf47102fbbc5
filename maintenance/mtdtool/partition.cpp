// Dump and write of one flash partition in 64 KiB pieces, so memory does not grow with its size.
#include "partition.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "dravon/mtd.h"
#include "dravon/paths.h"
#include "dravon/unique_fd.h"

namespace mtdtool {
namespace {

constexpr size_t kPiece = 0x10000;

std::string device_path(int partition) { return dravon::root_path("/dev/mtd" + std::to_string(partition)); }

// perror for a transfer that came up short without an error of its own.
void report_short(const char* what, int fallback) {
  if (errno == 0) errno = fallback;
  std::perror(what);
}

// Unlocks and erases every erase block. Unlocking is not supported by every chip, so only a
// failed erase counts.
bool erasePartition(const dravon::mtd::Info& info, dravon::mtd::Device& device) {
  for (uint64_t at = 0; at < info.size; at += info.erasesize) {
    auto block = static_cast<uint32_t>(at);
    device.unlock(block, info.erasesize);
    if (!device.erase(block, info.erasesize)) {
      std::perror("erase");
      return false;
    }
  }
  return true;
}

}  // namespace

bool dumpPartition(int partition, const std::string& directory) {
  auto device = dravon::mtd::Device::open(device_path(partition), O_RDONLY);
  if (!device) {
    std::perror("open");
    return false;
  }
  dravon::mtd::Info info;
  device->info(info);
  std::string out_path = directory + "/mtd" + std::to_string(partition) + ".bin";
  dravon::UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) {
    std::perror("open");
    return false;
  }
  std::printf("write to %s\n", out_path.c_str());
  off_t size = device->seek(0, SEEK_END);
  std::printf("mtd%d size = %d\n", partition, static_cast<int>(size));
  std::fflush(stdout);
  if (size < 0 || device->seek(0, SEEK_SET) < 0) {
    std::perror("lseek");
    return false;
  }
  std::vector<unsigned char> buf(kPiece);
  for (uint64_t copied = 0; copied < static_cast<uint64_t>(size);) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, static_cast<uint64_t>(size) - copied));
    errno = 0;
    ssize_t n = device->read(buf.data(), want);
    if (n != static_cast<ssize_t>(want)) {
      report_short("read", EIO);
      return false;
    }
    errno = 0;
    if (::write(out.get(), buf.data(), want) != static_cast<ssize_t>(want)) {
      report_short("write", ENOSPC);
      return false;
    }
    copied += want;
  }
  if (!out.close()) {
    std::perror("write");
    return false;
  }
  return true;
}

bool writePartition(const std::string& file, int partition) {
  dravon::UniqueFd in(::open(dravon::root_path(file).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    std::perror("open");
    return false;
  }
  auto device = dravon::mtd::Device::open(device_path(partition), O_RDWR);
  if (!device) {
    std::perror("open");
    return false;
  }
  dravon::mtd::Info info;
  if (!device->info(info) || info.erasesize == 0) {
    std::perror("ioctl");
    return false;
  }
  if (!erasePartition(info, *device)) return false;
  device->seek(0, SEEK_SET);
  std::printf("write partition %d\n", partition);
  std::fflush(stdout);
  std::vector<unsigned char> buf(kPiece);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("read");
      return false;
    }
    if (n == 0) return true;
    errno = 0;
    if (device->write(buf.data(), static_cast<size_t>(n)) != n) {
      report_short("write", ENOSPC);
      return false;
    }
  }
}

}  // namespace mtdtool
