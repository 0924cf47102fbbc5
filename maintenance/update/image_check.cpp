// Kernel image check: model magic and data CRC-32 of the legacy image header.
#include "image_check.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "dravon/unique_fd.h"
#include "dravonlog.h"
#include "progress.h"

namespace dravon::update {
namespace {

uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// A read-only mapping of a whole file, unmapped when it goes away.
class Mapping {
 public:
  Mapping(int fd, size_t length) : length_(length) {
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) data_ = static_cast<const unsigned char*>(p);
  }
  ~Mapping() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), length_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const unsigned char* data() const { return data_; }

 private:
  const unsigned char* data_ = nullptr;
  size_t length_;
};

bool check_file(const std::string& path, const std::string& model) {
  if (::access(path.c_str(), R_OK) != 0) {
    dravon_log_write(3, "checkKernelCRC", __LINE__, kTag, "%s not exist.\n", path.c_str());
    return false;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    dravon_log_write(6, "checkKernelCRC", __LINE__, kTag, "open: %s\n", std::strerror(errno));
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_size < static_cast<off_t>(kUImageHeaderSize)) return false;
  if (static_cast<uint64_t>(st.st_size) > SIZE_MAX) return false;
  Mapping map(fd.get(), static_cast<size_t>(st.st_size));
  return map.data() && checkBufCRC(map.data(), static_cast<size_t>(st.st_size), model);
}

}  // namespace

std::optional<UImageHeader> parseUImageHeader(const unsigned char* b, size_t length) {
  if (length < kUImageHeaderSize) return std::nullopt;
  UImageHeader h;
  h.ih_magic = be32(b + 0);
  h.ih_hcrc = be32(b + 4);
  h.ih_time = be32(b + 8);
  h.ih_size = be32(b + 12);
  h.ih_load = be32(b + 16);
  h.ih_ep = be32(b + 20);
  h.ih_dcrc = be32(b + 24);
  h.ih_os = b[28];
  h.ih_arch = b[29];
  h.ih_type = b[30];
  h.ih_comp = b[31];
  h.ih_name.assign(reinterpret_cast<const char*>(b + 32), strnlen(reinterpret_cast<const char*>(b + 32), 32));
  return h;
}

uint32_t modelMagic(const std::string& model) {
  if (model == "KVQA") return 0x27051956;
  if (model == "KVQB" || model == "KVQB_O") return 0x35162491;
  if (model == "KVQC") return 0x95418435;
  dravon_log_write(6, __func__, __LINE__, kTag, "unknown product model\n");
  return 0;
}

uint32_t imageCrc32(const unsigned char* bytes, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths; feed it in pieces that fit.
  while (length > 0) {
    uInt n = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = crc32(crc, bytes, n);
    bytes += n;
    length -= n;
  }
  return static_cast<uint32_t>(crc);
}

bool checkBufCRC(const unsigned char* bytes, size_t length, const std::string& model) {
  auto header = parseUImageHeader(bytes, length);
  if (!header) return false;
  uint32_t expected = modelMagic(model);
  if (header->ih_magic != expected) {
    dravon_log_write(6, __func__, __LINE__, kTag, "Bad ih_magic, 0x%x 0x%x\n", header->ih_magic, expected);
    return false;
  }
  uint32_t crc = imageCrc32(bytes + kUImageHeaderSize, length - kUImageHeaderSize);
  dravon_log_write(3, __func__, __LINE__, kTag, "data checksum 0x%x 0x%x\n", crc, header->ih_dcrc);
  if (crc == header->ih_dcrc) return true;
  dravon_log_write(6, __func__, __LINE__, kTag, "ih_dcrc error.\n");
  return false;
}

bool checkKernelCRC(const std::string& path, const std::string& model) {
  dravon_log_write(3, __func__, __LINE__, kTag, "enter %s\n", __func__);
  bool ok = check_file(path, model);
  dravon_log_write(3, __func__, __LINE__, kTag, "leave %s, ret: %s\n", __func__, ok ? "success" : "failed");
  return ok;
}

}  // namespace dravon::update
