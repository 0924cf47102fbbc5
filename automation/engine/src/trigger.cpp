// Trigger evaluation for macros: the channel value a trigger compares (by function type, with the
// meter and two-relay exceptions), Celsius and Fahrenheit conversions in tenths of a degree, the
// match on device and channel, and the six comparisons. Pure functions: no lock, no I/O but logs.
#include "engine/trigger.h"

#include "engine/func_types.h"
#include "engine_log.h"

namespace app {
namespace {

constexpr int64_t kCtrlMeterSwitch = 23;  // a meter channel that is read by its basic value
constexpr int64_t kUnitCelsius = 1;
constexpr int64_t kUnitFahrenheit = 2;

// Bit n set: function type 11 + n is read by its sensor value.
constexpr uint32_t kSensorValueTypes = 0xF50D93;

// The two-relay switches, read by their basic value.
bool readByBasicValue(int64_t productCode) { return productCode == 0x01010167 || productCode == 0x01010173; }

// Products whose trigger with threshold -1 fires on any value.
bool firesOnAnyValue(int64_t productCode) {
  switch (productCode) {
    case 0x01010922:
    case 0x01020201:
    case 0x01010939:
    case 0x01010167:
    case 0x01010173:
      return true;
    default:
      return false;
  }
}

// The low 32 bits as a signed number: the wrap of 32-bit arithmetic, without signed overflow.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Tenths of a degree Fahrenheit to Celsius and back, rounding toward zero.
int32_t toCelsius(int32_t v) { return low32(low32(int64_t{v} * 5 - 1600) / 9); }
int32_t toFahrenheit(int32_t v) { return low32(int64_t{low32(int64_t{v} * 9) / 5} + 320); }

struct Comparison {
  const char* op;
  bool (*holds)(int32_t v, int32_t ref);
};
constexpr Comparison kComparisons[] = {
    {">", [](int32_t v, int32_t ref) { return v > ref; }},   {"<", [](int32_t v, int32_t ref) { return v < ref; }},
    {"=", [](int32_t v, int32_t ref) { return v == ref; }},  {"<=", [](int32_t v, int32_t ref) { return v <= ref; }},
    {">=", [](int32_t v, int32_t ref) { return v >= ref; }}, {"!=", [](int32_t v, int32_t ref) { return v != ref; }},
};

// Unknown operators never hold.
bool compare(const std::string& op, int32_t v, int32_t ref) {
  for (const Comparison& c : kComparisons)
    if (op == c.op) return c.holds(v, ref);
  return false;
}

}  // namespace

int32_t getDevValByFuncType(const GetDev_channel* channel) {
  if (!channel) {
    APP_LOG(6, "1. channel is NULL\n");
    return -1;
  }
  const int64_t type = channel->functype;
  if (type == kFuncMeter && channel->ctrltype == kCtrlMeterSwitch) return low32(channel->basicvalue);
  const bool sensor = type >= 11 && type <= 34 && ((kSensorValueTypes >> (type - 11)) & 1u);
  return low32(sensor ? channel->sensorvalue : channel->basicvalue);
}

int checkTrigger(const Trigger* trigger, const GetDev_channel* channel, const EventLog* entry) {
  if (!trigger || !channel || !entry) {
    APP_LOG(6, "parameter error.\n");
    return -1;
  }
  const int32_t ref = low32(trigger->threshold);
  int32_t v;
  if (channel->functype == kFuncMeter && channel->ctrltype == kCtrlMeterSwitch)
    v = low32(channel->sensorvalue);
  else if (readByBasicValue(entry->productCode))
    v = low32(channel->basicvalue);
  else
    v = getDevValByFuncType(channel);

  if (trigger->dataunit == kUnitCelsius && channel->sensorunit == kUnitFahrenheit) {
    APP_LOG(2, "before convert to Celsius, sensorVal %d\n", v);
    v = toCelsius(v);
  } else if (trigger->dataunit == kUnitFahrenheit && channel->sensorunit == kUnitCelsius) {
    APP_LOG(2, "before convert to Fahrenheit, sensorVal %d\n", v);
    v = toFahrenheit(v);
  }

  int ret = 0;
  if (entry->uid == trigger->dev && entry->channelID == trigger->ch) {
    if (ref == -1 && firesOnAnyValue(entry->productCode))
      ret = 1;
    else
      ret = compare(trigger->op, v, ref) ? 1 : 0;
  }
  APP_LOG(2, "ret: %d, op: %s, refVal: %d\n", ret, trigger->op.c_str(), ref);
  return ret;
}

const char* funcTypeToString(int64_t type) {
  static const char* const kLabels[] = {"Temperature", "Illumination", "Door / Window", "PIR",    "Humidity",
                                        "GPIO",        "Smoke",        "CO",            "CO2",    "Flood",
                                        "Glass Break", "Meter",        "Switch",        "Dimmer", "Siren",
                                        "Curtain"};
  const int64_t low = type & 0xFF;
  if (low < 11 || low > 26) return nullptr;
  return kLabels[low - 11];
}

std::string psprintfInt(int32_t n) { return std::to_string(n); }

}  // namespace app
