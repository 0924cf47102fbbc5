// Inner parts of the flash stand-in shared by its sources: the injected failures and the lock map.
#pragma once

#include <cstdint>
#include <string>

namespace dravon::mtd::standin {

enum class Op { info, erase, lock, unlock, read, write };

// What the fault rules say about one call on `device` over [start, start + length).
enum class Fault { none, fail, flip };
// Blocks while a matching "hold" rule stands, then consumes one firing of a matching "fail" or
// "flip" rule. Cheap when no faults file exists.
Fault check_fault(const std::string& device, Op op, uint64_t start, uint64_t length);

// The lock state of a partition file's erase blocks, kept beside it in "<file>.locks" (one byte per
// block, '1' locked; a missing file means all unlocked).
bool any_locked(const std::string& file, uint32_t erasesize, uint64_t start, uint64_t length);
bool set_locked(const std::string& file, uint32_t size, uint32_t erasesize, uint64_t start, uint64_t length,
                bool locked);

}  // namespace dravon::mtd::standin
