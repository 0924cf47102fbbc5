// The flash writer: files into the whole-flash device "/dev/mtd0" at an offset, in 64 KiB steps of
// erase, write and read-back compare, each write retried up to 20 times; and a kernel image into
// both boot slots in the order the running system's boot arguments decide.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dravon/mtd.h"

namespace dravon::update {

// The unit of erasing, writing and comparing.
constexpr uint32_t kChunkSize = 0x10000;
// Attempts of one file write.
constexpr int kWriteAttempts = 20;

// "/dev/mtd0" under the root prefix.
std::string flashDevicePath();

// Erases the 64 KiB units covering [start, start + length); one progress step per erase block.
bool eraseFlash(mtd::Device& device, uint32_t start, uint32_t length);
// One attempt: erases, writes and compares the whole file at `offset`, holding a shared lock on
// the device. True when written and verified.
bool writeFileToFlash(const std::string& path, uint32_t offset);
// True when the `size` bytes at `offset` equal the file's first `size` bytes.
bool cmpFlashWithFile(mtd::Device& device, int file_fd, uint32_t offset, uint32_t size);
// Up to 20 attempts of writeFileToFlash. An image that cannot fit the flash from `offset` is
// refused before anything is erased and not retried.
bool updateFlash(const std::string& path, uint32_t offset);
// Writes a kernel image into both boot slots (NVRAM block 0 "bootargs", "bootAddr_1",
// "bootAddr_2"), the slot not booted from first; `before_write` runs once before the first slot.
// True when at least one slot was written and verified.
bool updateDualImages(const std::string& path, const std::function<void()>& before_write = {});

}  // namespace dravon::update
