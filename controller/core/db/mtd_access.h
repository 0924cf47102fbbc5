// Flash partitions by name, as the database and the system-job thread use them: the partition is
// found in "/proc/mtd" (under the root) and opened as "/dev/mtd/N" or "/dev/mtdN"; without a table
// entry the name itself is opened as a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dravon/mtd.h"

// Nothing when no path could be opened. `flags`: O_RDONLY or O_RDWR (O_SYNC is accepted).
std::unique_ptr<dravon::mtd::Device> MTD_Open(const char* name, int flags);
// Writes `data` at the start of the partition, erasing ahead of each 64 KiB chunk: 0, or -1.
int MTD_Write(const char* name, const uint8_t* data, size_t length);
