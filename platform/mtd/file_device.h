// The stand-in's partition files, opened by Device::open for paths that are not character devices.
#pragma once

#include <memory>
#include <string>

#include "dravon/mtd.h"

namespace dravon::mtd {

std::unique_ptr<Device> open_file_device(const std::string& path, int flags);

}  // namespace dravon::mtd
