// Configuration command class: senders, and the report whose value the channel keeps.
#include "cc/configuration.h"

#include "cc/cc.h"
#include "cc/rows.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/device_model.h"

using ccsend::ToEndPoint;
using ccsend::ToNode;

namespace {

// The Configuration Set body after class and command: parameter, size with the default flag in
// bit 7, the value's low `size` bytes most significant first. 0 when the size is not 0, 1, 2 or 4.
size_t ConfigurationSetBody(uint8_t parameter, uint8_t defaultFlag, int32_t value, uint8_t size, uint8_t* out) {
  if (size == 0) size = (value >= -128 && value <= 127) ? 1 : (value >= -32768 && value <= 32767) ? 2 : 4;
  if (size != 1 && size != 2 && size != 4) return 0;
  out[0] = parameter;
  out[1] = static_cast<uint8_t>((defaultFlag ? 0x80 : 0) | size);
  for (uint8_t i = 0; i < size; ++i)
    out[2 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * (size - 1 - i)));
  return 2u + size;
}

uint8_t ConfigurationSet(int s, uint16_t gid, int ep, uint8_t parameter, uint8_t defaultFlag, int32_t value,
                         uint8_t size) {
  DRAVON_LOG(2, ccsend::kTag, "3. !!!!!! CFG  Set ID:%d, Val:%d size:%d\n", parameter, value, size);
  uint8_t bytes[8] = {COMMAND_CLASS_CONFIGURATION, CONFIGURATION_SET};
  const size_t n = ConfigurationSetBody(parameter, defaultFlag, value, size, bytes + 2);
  if (!n) {
    DRAVON_LOG(6, ccsend::kTag, "%s size %d refused, gid:%d\n", __func__, size, gid);
    return ZWAVE_SEND_CMD_RESULT_INTER_ERR;
  }
  return ep < 0 ? ToNode(s, gid, bytes, 2 + n) : ToEndPoint(s, gid, static_cast<uint8_t>(ep), bytes, 2 + n);
}

}  // namespace

uint8_t SendZWaveConfigurationSet(int s, uint16_t gid, uint8_t parameter, uint8_t defaultFlag, int32_t value,
                                  uint8_t size) {
  return ConfigurationSet(s, gid, -1, parameter, defaultFlag, value, size);
}

uint8_t SendZWaveChannelConfigurationSet(int s, uint16_t gid, uint8_t ep, uint8_t parameter, uint8_t defaultFlag,
                                         int32_t value, uint8_t size) {
  return ConfigurationSet(s, gid, ep, parameter, defaultFlag, value, size);
}

uint8_t SendZWaveConfigurationGet(int s, uint16_t gid, uint8_t parameter) {
  return ToNode(s, gid, {COMMAND_CLASS_CONFIGURATION, CONFIGURATION_GET, parameter});
}
uint8_t SendZWaveChannelConfigurationGet(int s, uint16_t gid, uint8_t ep, uint8_t parameter) {
  return ToEndPoint(s, gid, ep, {COMMAND_CLASS_CONFIGURATION, CONFIGURATION_GET, parameter});
}

namespace {

// The value's size (1, 2 or 4 bytes on the air; 3 is read as well) must be in the report.
void HZCC_ConfigurationReport(DevInfo* dev, const CmdInfo* rec) {
  const uint8_t parameter = rec->data[2];
  const int size = rec->data[3] & 7;
  if (size < 1 || size > 4 || 4 + size > rec->length) {
    DRAVON_LOG(5, TAG_CORE, "Configuration Report of parameter %d with size %d in %d bytes, dropped, gid:%d\n",
               parameter, size, rec->length, rec->gid);
    return;
  }
  const int32_t value = GetIntFromByteLEEx(rec->data, 4, size);
  DRAVON_LOG(2, TAG_CORE, "1. CFG Report Set ID:%d, Val:%d size:%d\n", parameter, value, size);
  SetConfigurationValue(GetChannelFromDevice(dev, rec->endPoint).get(), parameter, value, static_cast<uint32_t>(size));
}

const CcRow kRows[] = {
    {COMMAND_CLASS_CONFIGURATION, CONFIGURATION_REPORT, 4,
     [](const CcContext& c) { HZCC_ConfigurationReport(c.dev, c.rec); }},
};

}  // namespace

CcRowList ConfigurationRows() { return RowsOf(kRows); }
