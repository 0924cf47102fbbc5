// The measured value that Meter, Multilevel Sensor and Thermostat Setpoint reports share: one byte of
// precision (bits 7-5), scale (bits 4-3) and size (bits 2-0), then `size` value bytes, most
// significant first. Values are stored in the gateway's fixed number of decimals.
#pragma once

#include <cstdint>
#include <optional>

#include "base/util.h"
#include "link/send_engine.h"

struct MeasuredValue {
  int32_t value;
  uint8_t precision;
  uint8_t scale;  // bits 4-3 only
};

// The value whose level byte is at data position `at`; none when its size is 0 or above 4, or its
// bytes run past the command (such a report is ignored).
inline std::optional<MeasuredValue> ReadMeasuredValue(const CmdInfo* rec, int at) {
  if (at + 1 > rec->length) return std::nullopt;
  const uint8_t level = rec->data[at];
  const int size = level & 0x07;
  if (size == 0 || size > 4 || at + 1 + size > rec->length) return std::nullopt;
  return MeasuredValue{GetIntFromByteLEEx(rec->data, at + 1, size), static_cast<uint8_t>(level >> 5),
                       static_cast<uint8_t>((level >> 3) & 0x03)};
}

// `value` with `precision` decimals brought to `decimals` (integer division truncates toward zero).
inline int32_t ToDecimals(int32_t value, int precision, int decimals) {
  int64_t v = value;
  for (; precision < decimals; ++precision) v *= 10;
  for (; precision > decimals; --precision) v /= 10;
  return static_cast<int32_t>(v);
}
