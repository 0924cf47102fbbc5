// Binary Sensor and Multilevel Sensor command classes: senders, and the rows of their reports (the
// handlers are still outside calls).
#include "cc/sensor.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "link/send_engine.h"
#include "outside.h"

using ccsend::ToNode;

uint8_t SendZWaveGetSensorBinarySupport(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SENSOR_BINARY, SENSOR_BINARY_SUPPORTED_GET_SENSOR});
}
uint8_t SendZWaveSensorBinaryGet(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SENSOR_BINARY, SENSOR_BINARY_GET});
}

void FillSensorMultilevelGet(CmdInfo* cmd, uint16_t gid) {
  ccsend::Fill(cmd, gid, {COMMAND_CLASS_SENSOR_MULTILEVEL, SENSOR_MULTILEVEL_GET});
}
uint8_t SendZWaveGetSensorMultilevelSupport(int s, uint16_t gid) {
  return ToNode(s, gid, {COMMAND_CLASS_SENSOR_MULTILEVEL, SENSOR_MULTILEVEL_SUPPORTED_GET_SENSOR});
}
uint8_t SendZWaveSensorMultilevelGet(int s, uint16_t gid) {
  CmdInfo cmd;
  FillSensorMultilevelGet(&cmd, gid);
  return SendZWaveCmdAutoCheck(&cmd, s);
}

namespace {
const CcRow kRows[] = {
    {COMMAND_CLASS_SENSOR_BINARY, SENSOR_BINARY_REPORT, 3,
     [](const CcContext& c) { HZCC_SensorBinaryReport(c.dev, c.rec); }},
    {COMMAND_CLASS_SENSOR_BINARY, SENSOR_BINARY_SUPPORTED_SENSOR_REPORT, 2,
     [](const CcContext& c) { HZCC_SensorBinarySupportReport(c.dev, c.rec); }},
    {COMMAND_CLASS_SENSOR_MULTILEVEL, SENSOR_MULTILEVEL_SUPPORTED_SENSOR_REPORT, 2,
     [](const CcContext& c) { HZCC_SensorMultilevelSupportReport(c.dev, c.rec); }},
    {COMMAND_CLASS_SENSOR_MULTILEVEL, SENSOR_MULTILEVEL_REPORT, 4,
     [](const CcContext& c) { HZCC_SensorMultilevelReport(c.dev, c.rec); }},
};
}  // namespace

CcRowList SensorRows() { return RowsOf(kRows); }
