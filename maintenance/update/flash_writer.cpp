// Erase, write and compare of a file in "/dev/mtd0". Memory stays at one 64 KiB buffer for writing
// and two for comparing, whatever the image's size.
#include "flash_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dravon/paths.h"
#include "dravon/unique_fd.h"
#include "dravonlog.h"
#include "progress.h"

namespace dravon::update {
namespace {

const char* error_text() { return std::strerror(errno); }

// Reads until `count` bytes, the end or an error; -1 only when nothing could be read for an error.
template <class ReadFn>
ssize_t read_full(ReadFn read_some, unsigned char* buf, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = read_some(buf + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

ssize_t read_file_full(int fd, unsigned char* buf, size_t count) {
  return read_full([fd](unsigned char* p, size_t n) { return ::read(fd, p, n); }, buf, count);
}

ssize_t read_device_full(mtd::Device& device, unsigned char* buf, size_t count) {
  return read_full([&device](unsigned char* p, size_t n) { return device.read(p, n); }, buf, count);
}

// A shared flock held for one write attempt.
class SharedLock {
 public:
  explicit SharedLock(int fd) : fd_(fd), locked_(::flock(fd, LOCK_SH) == 0) {}
  ~SharedLock() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  explicit operator bool() const { return locked_; }

 private:
  int fd_;
  bool locked_;
};

bool compare(mtd::Device& device, int file_fd, uint32_t offset, uint32_t size) {
  if (device.seek(offset, SEEK_SET) < 0 || ::lseek(file_fd, 0, SEEK_SET) < 0) {
    dravon_log_write(6, "cmpFlashWithFile", __LINE__, kTag, "lseek: %s\n", error_text());
    return false;
  }
  std::vector<unsigned char> from_file(kChunkSize), from_flash(kChunkSize);
  for (uint32_t done = 0; done < size;) {
    ssize_t file_n = read_file_full(file_fd, from_file.data(), kChunkSize);
    ssize_t flash_n = file_n < 0 ? 0 : read_device_full(device, from_flash.data(), kChunkSize);
    if (file_n < 0 || flash_n < 0) {
      dravon_log_write(6, "cmpFlashWithFile", __LINE__, kTag, "read: %s\n", error_text());
      return false;
    }
    if (file_n == 0) {
      dravon_log_write(6, "cmpFlashWithFile", __LINE__, kTag, "read: %s\n", "file ends early");
      return false;
    }
    if (flash_n < file_n || std::memcmp(from_file.data(), from_flash.data(), static_cast<size_t>(file_n)) != 0) {
      dravon_log_write(3, "cmpFlashWithFile", __LINE__, kTag, "memcmp fail\n");
      return false;
    }
    dravon_log_write(2, "cmpFlashWithFile", __LINE__, kTag, "comparing 0x%x, file size: %u, mtd size: %u\n",
                     offset + done, static_cast<unsigned>(file_n), static_cast<unsigned>(flash_n));
    done += static_cast<uint32_t>(file_n);
    progressStep(offset);
  }
  return true;
}

// False only when the file and the flash were both seen and the file cannot fit from `offset`;
// anything else is left to the write attempts to find.
bool fits_flash(const std::string& path, uint32_t offset) {
  struct stat st;
  mtd::Info info;
  auto device = mtd::Device::open(flashDevicePath(), O_RDONLY);
  if (::stat(path.c_str(), &st) != 0 || !device || !device->info(info)) return true;
  if (uint64_t{offset} + static_cast<uint64_t>(st.st_size) <= info.size) return true;
  dravon_log_write(6, "updateFlash", __LINE__, kTag,
                   "image does not fit the flash, offset: 0x%x, size: 0x%llx, flash size: 0x%x\n", offset,
                   static_cast<unsigned long long>(st.st_size), info.size);
  return false;
}

}  // namespace

std::string flashDevicePath() { return root_path("/dev/mtd0"); }

bool eraseFlash(mtd::Device& device, uint32_t start, uint32_t length) {
  mtd::Info info;
  if (!device.info(info)) {
    dravon_log_write(6, __func__, __LINE__, kTag, "ioctl: %s\n", error_text());
    return false;
  }
  if (info.size < uint64_t{start} + length) {
    dravon_log_write(6, __func__, __LINE__, kTag,
                     "erase size bigger than available flash size, start_addr: 0x%x, length: 0x%x\n", start, length);
    return false;
  }
  uint64_t blocks = (uint64_t{length} + kChunkSize - 1) / kChunkSize;
  uint32_t address = start;
  for (uint64_t i = 0; i < blocks; ++i) {
    dravon_log_write(2, __func__, __LINE__, kTag, "erasing flash address 0x%x\n", address);
    if (!device.erase(address, info.erasesize)) {
      dravon_log_write(6, __func__, __LINE__, kTag, "ioctl: %s\n", error_text());
      return false;
    }
    uint32_t erased = address;
    address += info.erasesize;
    progressStep(erased);
  }
  return true;
}

bool writeFileToFlash(const std::string& path, uint32_t offset) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    dravon_log_write(6, __func__, __LINE__, kTag, "stat: %s\n", error_text());
    return false;
  }
  auto device = mtd::Device::open(flashDevicePath(), O_RDWR);
  if (!device) {
    dravon_log_write(6, __func__, __LINE__, kTag, "open: %s\n", error_text());
    return false;
  }
  SharedLock lock(device->fd());
  if (!lock) {
    dravon_log_write(6, __func__, __LINE__, kTag, "flock: %s\n", error_text());
    return false;
  }
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    dravon_log_write(6, __func__, __LINE__, kTag, "open: %s\n", error_text());
    return false;
  }
  if (device->seek(offset, SEEK_SET) < 0) {
    dravon_log_write(6, __func__, __LINE__, kTag, "lseek: %s\n", error_text());
    return false;
  }
  std::vector<unsigned char> buf(kChunkSize);
  uint32_t written = 0;
  for (uint32_t chunk = offset;; chunk += kChunkSize) {
    ssize_t n = read_file_full(file.get(), buf.data(), kChunkSize);
    if (n < 0) {
      dravon_log_write(6, __func__, __LINE__, kTag, "read: %s\n", error_text());
      return false;
    }
    if (n == 0) break;
    if (!eraseFlash(*device, chunk, kChunkSize)) return false;
    if (device->write(buf.data(), static_cast<size_t>(n)) != n) {
      dravon_log_write(6, __func__, __LINE__, kTag, "writeSize != readSize\n");
      return false;
    }
    written += static_cast<uint32_t>(n);
    progressStep(offset);
    dravon_log_write(2, __func__, __LINE__, kTag, "hasWrited: %u\n", written);
  }
  return cmpFlashWithFile(*device, file.get(), offset, static_cast<uint32_t>(st.st_size));
}


bool cmpFlashWithFile(mtd::Device& device, int file_fd, uint32_t offset, uint32_t size) {
  dravon_log_write(3, __func__, __LINE__, kTag, "enter %s\n", __func__);
  bool same = compare(device, file_fd, offset, size);
  dravon_log_write(3, __func__, __LINE__, kTag, "leave %s, ret: %s\n", __func__, same ? "SUCCESS" : "FAIL");
  return same;
}

bool updateFlash(const std::string& path, uint32_t offset) {
  dravon_log_write(3, __func__, __LINE__, kTag, "enter %s\n", __func__);
  bool written = false;
  if (fits_flash(path, offset)) {
    for (int failed = 0; failed < kWriteAttempts; ++failed) {
      if (writeFileToFlash(path, offset)) {
        dravon_log_write(3, __func__, __LINE__, kTag, "cmp_retry: %d\n", kWriteAttempts - failed);
        written = true;
        break;
      }
      dravon_log_write(6, __func__, __LINE__, kTag, "writeFileToFlash fail\n");
    }
  }
  dravon_log_write(3, __func__, __LINE__, kTag, "leave %s, compare: %s\n", __func__, written ? "SUCCESS" : "FAIL");
  return written;
}

}  // namespace dravon::update
