// The kernel image check: the 64-byte legacy image header at the start of the file must carry the
// board model's magic and the CRC-32 of every byte after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dravon::update {

constexpr size_t kUImageHeaderSize = 64;

// The header's fields, big-endian in the file. Only ih_magic and ih_dcrc are checked.
struct UImageHeader {
  uint32_t ih_magic = 0;  // bytes 0-3
  uint32_t ih_hcrc = 0;   // 4-7, the header's own CRC (not checked)
  uint32_t ih_time = 0;   // 8-11
  uint32_t ih_size = 0;   // 12-15, data size (not checked)
  uint32_t ih_load = 0;   // 16-19
  uint32_t ih_ep = 0;     // 20-23
  uint32_t ih_dcrc = 0;   // 24-27, CRC-32 of the data
  uint8_t ih_os = 0, ih_arch = 0, ih_type = 0, ih_comp = 0;  // 28-31
  std::string ih_name;    // 32-63, NUL-padded
};

// The header at the start of `bytes`; nothing when fewer than 64 bytes are given.
std::optional<UImageHeader> parseUImageHeader(const unsigned char* bytes, size_t length);
// The magic that images for `model` carry; 0 (and "unknown product model" logged) for another model.
uint32_t modelMagic(const std::string& model);
// zlib's CRC-32 (initial value 0) of `length` bytes.
uint32_t imageCrc32(const unsigned char* bytes, size_t length);

// True when the image in memory is valid for `model`.
bool checkBufCRC(const unsigned char* bytes, size_t length, const std::string& model);
// True when the image file at `path` is valid for `model`; the file is mapped, not read into memory.
bool checkKernelCRC(const std::string& path, const std::string& model);

}  // namespace dravon::update
