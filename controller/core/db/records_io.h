// The records of the device database: a 4-byte header (type, version 1, body length little-endian)
// and a body laid out field by field at the stored offsets. Writers append whole records to a
// buffer under the walked list's lock; readers fill a record from a body of any length (missing
// bytes read as zero).
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/data_buf.h"
#include "model/channel_data.h"
#include "model/records.h"

enum DataType : uint8_t {
  DATA_TYPE_DONGLE = 0x19,
  DATA_TYPE_DEVICE = 0x74,
  DATA_TYPE_CHANNEL = 0x10,
  DATA_TYPE_GROUP = 0x63,
  DATA_TYPE_CONFIG = 0xF1,
  DATA_TYPE_USERCODE = 0x52,
  DATA_TYPE_CONNECTION = 0x25,
};

constexpr size_t kWrapHeaderSize = 4;
constexpr size_t kDongleBodySize = 156;
constexpr size_t kDeviceBodySize = 116;
constexpr size_t kChannelBodySize = 212;
constexpr size_t kGroupHeadSize = 4;
constexpr size_t kConfigBodySize = 12;
constexpr size_t kUsercodeBodySize = 12;
constexpr size_t kConnectionBodySize = 1844;

// Each returns 0, or -1 when the buffer refused bytes. A parent writes its children after itself.
int DataManagerWriteDongle(RFDongle* module, dataMng_buf* buf);
int DataManagerWriteDevice(DevInfo* dev, dataMng_buf* buf);
int DataManagerWriteChannel(ChInfo* ch, dataMng_buf* buf);
int DataManagerWriteGroup(const ASSOCIATION_CH_INFO* group, dataMng_buf* buf);
int DataManagerWriteConfig(const ConfigurationInfo* rec, dataMng_buf* buf);
int DataManagerWriteUsercode(const UsercodeInfo* rec, dataMng_buf* buf);
int DataManagerWriteConnection(const OnvifConnection* cam, dataMng_buf* buf);

// Bodies. Put* fill exactly the stored length; Get* read the first `n` bytes of `body`
// (n may be shorter or longer than the stored length, extra bytes are ignored).
void PutDongleBody(RFDongle* module, uint8_t out[kDongleBodySize]);
void PutDeviceBody(const DevInfo& dev, uint8_t out[kDeviceBodySize]);
void PutChannelBody(const ChInfo& ch, uint8_t out[kChannelBodySize]);
void PutConnectionBody(const OnvifConnection& cam, uint8_t out[kConnectionBodySize]);
// The stored module fields a restore takes: lifeline node, isNosecure, network key (under the S0
// key lock), sunrise and sunset offsets, map text.
void GetDongleBody(const uint8_t* body, size_t n, RFDongle* module);
void GetDeviceBody(const uint8_t* body, size_t n, DevInfo* dev);
void GetChannelBody(const uint8_t* body, size_t n, ChInfo* ch);
void GetConfigBody(const uint8_t* body, size_t n, ConfigurationInfo* rec);
void GetUsercodeBody(const uint8_t* body, size_t n, UsercodeInfo* rec);
void GetConnectionBody(const uint8_t* body, size_t n, OnvifConnection* cam);
