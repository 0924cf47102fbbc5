// The board's MTD character devices, driven with the kernel's ioctls, and the choice between them
// and the stand-in's files.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dravon/mtd.h"
#include "dravon/unique_fd.h"
#include "file_device.h"

namespace dravon::mtd {
namespace {

class CharDevice final : public Device {
 public:
  explicit CharDevice(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const override { return fd_.get(); }

  bool info(Info& out) override {
    mtd_info_user mi{};
    if (::ioctl(fd_.get(), MEMGETINFO, &mi) != 0) return false;
    out.size = mi.size;
    out.erasesize = mi.erasesize;
    return true;
  }

  bool erase(uint32_t start, uint32_t length) override { return range_ioctl(MEMERASE, start, length); }
  bool lock(uint32_t start, uint32_t length) override { return range_ioctl(MEMLOCK, start, length); }
  bool unlock(uint32_t start, uint32_t length) override { return range_ioctl(MEMUNLOCK, start, length); }

  ssize_t read(void* buf, size_t count) override { return ::read(fd_.get(), buf, count); }
  ssize_t write(const void* buf, size_t count) override { return ::write(fd_.get(), buf, count); }
  off_t seek(off_t offset, int whence) override { return ::lseek(fd_.get(), offset, whence); }

 private:
  bool range_ioctl(unsigned long request, uint32_t start, uint32_t length) {
    erase_info_user ei{};
    ei.start = start;
    ei.length = length;
    return ::ioctl(fd_.get(), request, &ei) == 0;
  }

  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<Device> Device::open(const std::string& path, int flags) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  if (!S_ISCHR(st.st_mode)) return open_file_device(path, flags);
  UniqueFd fd(::open(path.c_str(), (flags & O_ACCMODE) | O_CLOEXEC));
  if (!fd) return nullptr;
  return std::make_unique<CharDevice>(std::move(fd));
}

}  // namespace dravon::mtd
