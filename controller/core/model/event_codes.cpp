// Texts of the command-result and event codes, and the state events of sensor channels.
// Pure lookups: no state, callable from any thread.
#include "model/event_codes.h"

#include "model/gw_types.h"

namespace {

struct CodeText {
  EventCode code;
  const char* text;
};

constexpr CodeText kTexts[] = {
    {100, "OK"},
    {101, "Unknown Command"},
    {102, "Invalid UID"},
    {103, "Timeout"},
    {104, "RF Busy"},
    {105, "Internal Error"},
    {1000, "Include/Exclude"},
    {1001, "Found device"},
    {1002, "Device added"},
    {1003, "Device removed"},
    {1009, "System Disarm"},
    {1010, "System Arm"},
    {1011, "Partial arm 1"},
    {1012, "Partial arm 2"},
    {1013, "Partial arm 3"},
    {1014, "Partial arm 4"},
    {1015, "Partial arm 5"},
    {1020, "System reset"},
    {1030, "OTA start"},
    {1031, "OTA stop"},
    {1032, "OTA success"},
    {1033, "OTA fail"},
    {1034, "READ_EXTNVM_SUCCESS"},
    {1035, "READ_EXTNVM_FAIL"},
    {1036, "WRITE_EXTNVM_SUCCESS"},
    {1037, "WRITE_EXTNVM_FAIL"},
    {4001, "Tamper trigger"},
    {4002, "Low battery"},
    {4003, "Battery level"},
    {4101, "PIR trigger"},
    {4102, "Door/Window Open"},
    {4103, "Door/Window Close"},
    {4104, "Smoke trigger"},
    {4105, "CO trigger"},
    {4106, "CO2 trigger"},
    {4107, "Flood trigger"},
    {4108, "Glass break"},
    {4109, "GPIO ON"},
    {4110, "GPIO OFF"},
    {4111, "Temperature over"},
    {4112, "Temperature below"},
    {4113, "Illumination over"},
    {4114, "Illumination below"},
    {4115, "Humidity over"},
    {4116, "Humidity below"},
    {4119, "Trigger Off"},
    {4120, "Power overload"},
    {4121, "Meter changed"},
    {4122, "Panic trigger"},
    {4123, "Sonic trigger"},
    {4201, "Snapshot"},
    {4401, "Button 1 Down"},
    {4402, "Button 2 Down"},
    {4403, "Button 3 Down"},
    {4404, "Button 4 Down"},
    {4405, "Button 5 Down"},
    {4406, "Button 6 Down"},
    {4407, "Button 7 Down"},
    {4408, "Button 8 Down"},
    {4700, "Doorlock changed"},
    {4701, "Usercode update"},
    {4702, "Usercode open"},
    {4703, "Usercode close"},
    {4801, "Temperature report"},
    {4802, "Illumination report"},
    {4803, "Humidity report"},
    {4804, "Meter report"},
    {4805, "CO2 report"},
    {4806, "VOC report"},
    {5001, "Got control"},
    {5002, "Status update"},
    {5031, "Set map"},
};

struct StateEvents {
  GWFuncType funcType;
  EventCode on;
  EventCode off;
};

constexpr StateEvents kStateEvents[] = {
    {GW_FUNC_TEMPERATURE, 4111, 4112},   {GW_FUNC_ILLUMINATION, 4113, 4114},
    {GW_FUNC_DOOR_WINDOW, 4102, 4103},   {GW_FUNC_PIR, 4101, 4119},
    {GW_FUNC_HUMIDITY, 4115, 4116},      {GW_FUNC_BINARY_SENSOR, 4109, 4110},
    {GW_FUNC_SMOKE, 4104, 4119},         {GW_FUNC_CO, 4105, 4119},
    {GW_FUNC_CO2, 4106, 4119},           {GW_FUNC_FLOOD, 4107, 4119},
    {GW_FUNC_GLASS_BREAK, 4108, 4119},
};

}  // namespace

const char* GetEventCodeMessage(unsigned code) {
  for (const auto& row : kTexts)
    if (row.code == code) return row.text;
  return "Unknown";
}

EventCode ConvertGWFuncTypeToEventCode(unsigned funcType, uint8_t state) {
  for (const auto& row : kStateEvents)
    if (row.funcType == funcType) return state ? row.on : row.off;
  return 0;
}
