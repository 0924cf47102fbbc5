// The stand-in partition: a file of the partition's size with NOR flash semantics. An erase sets
// whole erase blocks to 0xFF; a write can only clear bits (the stored byte becomes old AND new), so
// writing without erasing first leaves a mix, as on the chip. Range rules follow the kernel's
// MTD character device: reads stop at the end, writes there fail with ENOSPC.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "dravon/mtd.h"
#include "dravon/unique_fd.h"
#include "file_device.h"
#include "standin.h"

namespace dravon::mtd {
namespace {

using standin::Fault;
using standin::Op;

class FileDevice final : public Device {
 public:
  FileDevice(UniqueFd fd, std::string path, std::string device, const Partition& p, bool writable)
      : fd_(std::move(fd)), path_(std::move(path)), device_(std::move(device)), size_(p.size),
        erasesize_(p.erasesize), writable_(writable) {}

  int fd() const override { return fd_.get(); }

  bool info(Info& out) override {
    if (injected(Op::info, 0, size_) == Fault::fail) return fail(EIO);
    out.size = size_;
    out.erasesize = erasesize_;
    return true;
  }

  bool erase(uint32_t start, uint32_t length) override {
    if (!writable_) return fail(EBADF);
    if (!blocks_in_range(start, length)) return fail(EINVAL);
    if (length == 0) return true;
    if (injected(Op::erase, start, length) == Fault::fail) return fail(EIO);
    if (standin::any_locked(path_, erasesize_, start, length)) return fail(EROFS);
    const std::vector<unsigned char> ones(erasesize_, 0xFF);
    for (uint64_t at = start; at < uint64_t{start} + length; at += erasesize_)
      if (!put(ones.data(), ones.size(), at)) return false;
    return true;
  }

  bool lock(uint32_t start, uint32_t length) override { return set_lock(start, length, true, Op::lock); }
  bool unlock(uint32_t start, uint32_t length) override { return set_lock(start, length, false, Op::unlock); }

  ssize_t read(void* buf, size_t count) override {
    size_t n = std::min<uint64_t>(count, size_ - std::min<uint64_t>(pos_, size_));
    if (n == 0) return 0;
    Fault f = injected(Op::read, pos_, n);
    if (f == Fault::fail) return error(EIO);
    ssize_t got = ::pread(fd_.get(), buf, n, static_cast<off_t>(pos_));
    if (got < 0) return -1;
    if (got > 0 && f == Fault::flip) static_cast<unsigned char*>(buf)[0] ^= 0xFF;
    pos_ += static_cast<uint64_t>(got);
    return got;
  }

  ssize_t write(const void* buf, size_t count) override {
    if (!writable_) return error(EBADF);
    if (pos_ >= size_) return error(ENOSPC);
    size_t n = std::min<uint64_t>(count, size_ - pos_);
    if (n == 0) return 0;
    if (injected(Op::write, pos_, n) == Fault::fail) return error(EIO);
    if (standin::any_locked(path_, erasesize_, pos_, n)) return error(EROFS);
    // NOR programming: bits go from 1 to 0 only.
    std::vector<unsigned char> cells(n, 0xFF);
    if (::pread(fd_.get(), cells.data(), n, static_cast<off_t>(pos_)) < 0) return -1;
    const auto* in = static_cast<const unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) cells[i] &= in[i];
    if (!put(cells.data(), n, pos_)) return -1;
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  off_t seek(off_t offset, int whence) override {
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(pos_)
                                        : whence == SEEK_END ? int64_t{size_} : -1;
    if (base < 0) return error(EINVAL);
    int64_t at = base + offset;
    if (at < 0 || at > int64_t{size_}) return error(EINVAL);
    pos_ = static_cast<uint64_t>(at);
    return static_cast<off_t>(at);
  }

 private:
  static bool fail(int err) {
    errno = err;
    return false;
  }
  static ssize_t error(int err) {
    errno = err;
    return -1;
  }

  Fault injected(Op op, uint64_t start, uint64_t length) const {
    return standin::check_fault(device_, op, start, length);
  }

  bool blocks_in_range(uint32_t start, uint32_t length) const {
    return start % erasesize_ == 0 && length % erasesize_ == 0 && uint64_t{start} + length <= size_ &&
           (length != 0 || start < size_);
  }

  bool set_lock(uint32_t start, uint32_t length, bool locked, Op op) {
    if (!blocks_in_range(start, length)) return fail(EINVAL);
    if (injected(op, start, length) == Fault::fail) return fail(EIO);
    return standin::set_locked(path_, size_, erasesize_, start, length, locked);
  }

  bool put(const unsigned char* data, size_t n, uint64_t at) {
    for (size_t done = 0; done < n;) {
      ssize_t w = ::pwrite(fd_.get(), data + done, n - done, static_cast<off_t>(at + done));
      if (w < 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  }

  UniqueFd fd_;
  std::string path_;
  std::string device_;  // "mtdN", as the table and the fault rules name it
  uint32_t size_;
  uint32_t erasesize_;
  bool writable_;
  uint64_t pos_ = 0;
};

}  // namespace

std::unique_ptr<Device> open_file_device(const std::string& path, int flags) {
  int access = flags & O_ACCMODE;
  UniqueFd fd(::open(path.c_str(), access | O_CLOEXEC));
  if (!fd) return nullptr;
  std::string device = path.substr(path.rfind('/') + 1);
  auto p = find_partition(device);
  if (!p || p->erasesize == 0) {
    errno = ENODEV;
    return nullptr;
  }
  return std::make_unique<FileDevice>(std::move(fd), path, device, *p, access != O_RDONLY);
}

}  // namespace dravon::mtd
