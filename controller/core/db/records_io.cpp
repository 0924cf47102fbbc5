// Layouts of the device database records (records_io.h): every field at its stored offset,
// little-endian; never a copy of an in-memory struct.
#include "db/records_io.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/util.h"

namespace {

// A body being written: fixed length, zero where no field is stored.
template <size_t N>
struct Out {
  uint8_t* b;
  void u8(size_t at, uint8_t v) { b[at] = v; }
  void u16(size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void bytes(size_t at, const void* src, size_t n) { memcpy(b + at, src, n); }
};

// A body being read: a zeroed copy of the stored length, so a short body reads as zeros.
template <size_t N>
struct In {
  uint8_t b[N] = {};
  In(const uint8_t* body, size_t n) { memcpy(b, body, std::min(n, N)); }
  uint8_t u8(size_t at) const { return b[at]; }
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
  uint32_t u32(size_t at) const {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  }
  void bytes(size_t at, void* dst, size_t n) const { memcpy(dst, b + at, n); }
  // Text field: always ends with NUL inside the field.
  void text(size_t at, char* dst, size_t n) const {
    memcpy(dst, b + at, n);
    dst[n - 1] = '\0';
  }
};

int WriteRecord(dataMng_buf* buf, uint8_t type, const uint8_t* body, size_t n) {
  const uint8_t head[kWrapHeaderSize] = {type, 1, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  if (dataMng_buf_add(buf, head, sizeof head) != 0) return -1;
  return dataMng_buf_add(buf, body, n);
}

}  // namespace

void PutDongleBody(RFDongle* m, uint8_t out[kDongleBodySize]) {
  memset(out, 0, kDongleBodySize);
  Out<kDongleBodySize> o{out};
  o.u16(0, m->id);
  o.u8(2, m->lifelineNodeId);
  o.u8(3, m->isNosecure);
  o.u32(4, m->panId);
  o.u32(8, m->secondWord);
  {
    std::lock_guard<std::mutex> g(m->s0.keyLock);
    o.bytes(12, m->networkKey, 16);
  }
  for (int i = 0; i < 8; ++i) o.u32(28 + 4 * i, static_cast<uint32_t>(m->sunriseOffset[i]));
  for (int i = 0; i < 8; ++i) o.u32(60 + 4 * i, static_cast<uint32_t>(m->sunsetOffset[i]));
  o.bytes(92, m->map, 64);
}

void GetDongleBody(const uint8_t* body, size_t n, RFDongle* m) {
  In<kDongleBodySize> in(body, n);
  m->lifelineNodeId = in.u8(2);
  m->isNosecure = in.u8(3);
  {
    std::lock_guard<std::mutex> g(m->s0.keyLock);
    in.bytes(12, m->networkKey, 16);
  }
  for (int i = 0; i < 8; ++i) m->sunriseOffset[i] = static_cast<int32_t>(in.u32(28 + 4 * i));
  for (int i = 0; i < 8; ++i) m->sunsetOffset[i] = static_cast<int32_t>(in.u32(60 + 4 * i));
  in.text(92, m->map, 64);
}

void PutDeviceBody(const DevInfo& d, uint8_t out[kDeviceBodySize]) {
  memset(out, 0, kDeviceBodySize);
  Out<kDeviceBodySize> o{out};
  o.u16(0, d.gid);
  o.u32(4, d.globalProductCode);
  o.u16(16, d.wakeupDestGid);
  o.u16(18, d.manufacturerId);
  o.u16(20, d.productType);
  o.u16(22, d.productId);
  o.u32(24, static_cast<uint32_t>(d.wakeupInterval));
  o.u8(29, d.battery);
  o.bytes(30, d.versionInfo, 5);
  o.u8(35, d.firmwareUpdateStatus);
  o.u8(36, d.queuedCount);
  o.u8(37, d.wokeUp);
  o.u8(38, d.noMoreInfo);
  o.u8(39, d.tamper);
  o.u16(40, d.deviceType);
  o.u32(44, d.lastTamperTime);
  o.bytes(48, d.map, 64);
}

void GetDeviceBody(const uint8_t* body, size_t n, DevInfo* d) {
  In<kDeviceBodySize> in(body, n);
  d->gid = in.u16(0);
  d->globalProductCode = in.u32(4);
  d->wakeupDestGid = in.u16(16);
  d->manufacturerId = in.u16(18);
  d->productType = in.u16(20);
  d->productId = in.u16(22);
  d->wakeupInterval = static_cast<int32_t>(in.u32(24));
  d->battery = in.u8(29);
  in.bytes(30, d->versionInfo, 5);
  d->firmwareUpdateStatus = in.u8(35);
  d->queuedCount = in.u8(36);
  d->wokeUp = in.u8(37);
  d->noMoreInfo = in.u8(38);
  d->tamper = in.u8(39);
  d->deviceType = in.u16(40);
  d->lastTamperTime = in.u32(44);
  in.text(48, d->map, 64);
}

void PutChannelBody(const ChInfo& c, uint8_t out[kChannelBodySize]) {
  memset(out, 0, kChannelBodySize);
  Out<kChannelBodySize> o{out};
  o.u16(0, c.gid);
  o.u8(2, c.chid);
  o.u32(8, c.statusFlag);
  o.u8(12, c.basicClass);
  o.u8(13, c.genericClass);
  o.u8(14, c.specificClass);
  o.u8(15, c.basicValue);
  o.u8(18, c.isVirtual);
  o.u8(19, c.capability);
  o.u8(20, c.security);
  o.u8(21, c.maxGroups);
  o.u8(22, c.functype);
  o.u8(23, c.controlType);
  o.u32(24, c.lastBeatTime);
  o.u8(30, c.curtainLogic);
  o.u8(32, c.sensorType);
  o.u8(33, c.sensorState);
  o.u8(34, c.sensorUnit);
  o.u8(35, c.valueFuncType);
  o.u32(36, static_cast<uint32_t>(c.sensorValue));
  o.bytes(40, c.valueArea, 14);
  o.bytes(96, c.cmdClassList, 24);
  o.bytes(120, c.ccVersion, 24);
  o.bytes(144, c.name, 32);
  o.u8(176, c.secure);
  o.u8(177, c.multiChannelAssociation);
  o.u8(178, c.mainScene);
  o.u8(179, c.tamperNotify);
  o.u8(180, c.lowBattNotify);
  o.u8(181, c.crc16);
  o.u16(182, c.responseTime);
  o.bytes(184, c.securityCmdClassList, 24);
  o.u8(209, c.dimOnValue);
  o.u8(210, c.switchAllMode);
}

void GetChannelBody(const uint8_t* body, size_t n, ChInfo* c) {
  In<kChannelBodySize> in(body, n);
  c->gid = in.u16(0);
  c->chid = in.u8(2);
  c->statusFlag = in.u32(8);
  c->basicClass = in.u8(12);
  c->genericClass = in.u8(13);
  c->specificClass = in.u8(14);
  c->basicValue = in.u8(15);
  c->isVirtual = in.u8(18);
  c->capability = in.u8(19);
  c->security = in.u8(20);
  c->maxGroups = in.u8(21);
  c->functype = in.u8(22);
  c->controlType = in.u8(23);
  c->lastBeatTime = in.u32(24);
  c->curtainLogic = in.u8(30);
  c->sensorType = in.u8(32);
  c->sensorState = in.u8(33);
  c->sensorUnit = in.u8(34);
  c->valueFuncType = in.u8(35);
  c->sensorValue = static_cast<int32_t>(in.u32(36));
  in.bytes(40, c->valueArea, 14);
  in.bytes(96, c->cmdClassList, 24);
  in.bytes(120, c->ccVersion, 24);
  in.text(144, c->name, 32);
  c->secure = in.u8(176);
  c->multiChannelAssociation = in.u8(177);
  c->mainScene = in.u8(178);
  c->tamperNotify = in.u8(179);
  c->lowBattNotify = in.u8(180);
  c->crc16 = in.u8(181);
  c->responseTime = in.u16(182);
  in.bytes(184, c->securityCmdClassList, 24);
  c->dimOnValue = in.u8(209);
  c->switchAllMode = in.u8(210);
}

void GetConfigBody(const uint8_t* body, size_t n, ConfigurationInfo* r) {
  In<kConfigBodySize> in(body, n);
  r->parameterId = in.u32(0);
  r->value = static_cast<int32_t>(in.u32(4));
  r->size = in.u32(8);
}

void GetUsercodeBody(const uint8_t* body, size_t n, UsercodeInfo* r) {
  In<kUsercodeBodySize> in(body, n);
  r->userID = in.u8(0);
  r->status = in.u8(1);
  in.bytes(2, r->code, 10);
}

void PutConnectionBody(const OnvifConnection& c, uint8_t out[kConnectionBodySize]) {
  memset(out, 0, kConnectionBodySize);
  Out<kConnectionBodySize> o{out};
  o.bytes(0, c.identifier, 40);
  o.bytes(40, c.url, 128);
  o.u32(168, c.port);
  o.bytes(172, c.user, 16);
  o.bytes(188, c.pass, 48);
  o.u32(236, c.serviceState);
  o.u32(240, c.serviceFlag);
  o.bytes(244, c.deviceUri, 160);
  o.bytes(404, c.mediaUri, 128);
  o.bytes(532, c.profileToken, 1312);
}

void GetConnectionBody(const uint8_t* body, size_t n, OnvifConnection* c) {
  In<kConnectionBodySize> in(body, n);
  in.text(0, c->identifier, 40);
  in.text(40, c->url, 128);
  c->port = in.u32(168);
  in.text(172, c->user, 16);
  in.text(188, c->pass, 48);
  c->serviceState = in.u32(236);
  c->serviceFlag = in.u32(240);
  in.text(244, c->deviceUri, 160);
  in.text(404, c->mediaUri, 128);
  in.text(532, c->profileToken, 1312);
}

int DataManagerWriteDongle(RFDongle* m, dataMng_buf* buf) {
  uint8_t body[kDongleBodySize];
  PutDongleBody(m, body);
  const int res = WriteRecord(buf, DATA_TYPE_DONGLE, body, sizeof body);
  memset(body, 0, sizeof body);  // the network key
  if (res != 0) return -1;
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  for (const DevInfoPtr& d : m->devices)
    if (DataManagerWriteDevice(d.get(), buf) != 0) return -1;
  return 0;
}

// The device, its channels and its camera are read whole under the device's channel lock, which
// every writer of their fields holds.
int DataManagerWriteDevice(DevInfo* d, dataMng_buf* buf) {
  std::lock_guard<std::recursive_mutex> g(d->channelsLock);
  uint8_t body[kDeviceBodySize];
  PutDeviceBody(*d, body);
  if (WriteRecord(buf, DATA_TYPE_DEVICE, body, sizeof body) != 0) return -1;
  for (const ChInfoPtr& c : d->channels)
    if (DataManagerWriteChannel(c.get(), buf) != 0) return -1;
  return d->camera ? DataManagerWriteConnection(d->camera.get(), buf) : 0;
}

int DataManagerWriteChannel(ChInfo* c, dataMng_buf* buf) {
  uint8_t body[kChannelBodySize];
  PutChannelBody(*c, body);
  if (WriteRecord(buf, DATA_TYPE_CHANNEL, body, sizeof body) != 0) return -1;
  {
    std::lock_guard<std::mutex> g(c->lists.groupsLock);
    for (const AssociationGroupPtr& grp : c->lists.groups)
      if (DataManagerWriteGroup(grp.get(), buf) != 0) return -1;
  }
  {
    std::lock_guard<std::mutex> g(c->lists.configLock);
    for (const ConfigurationInfo& r : c->lists.configs)
      if (DataManagerWriteConfig(&r, buf) != 0) return -1;
  }
  std::lock_guard<std::mutex> g(c->lists.usercodesLock);
  for (const UsercodeInfo& r : c->lists.usercodes)
    if (DataManagerWriteUsercode(&r, buf) != 0) return -1;
  return 0;
}

int DataManagerWriteGroup(const ASSOCIATION_CH_INFO* grp, dataMng_buf* buf) {
  std::vector<uint8_t> body = {grp->groupId, grp->maxNodes, 0, 0};
  {
    std::lock_guard<std::mutex> g(grp->nodesLock);
    if (grp->nodes)
      for (const AssociationMember& a : *grp->nodes)
        body.insert(body.end(), {static_cast<uint8_t>(a.gid), static_cast<uint8_t>(a.gid >> 8), 0, a.endPoint});
  }
  if (body.size() > 0xFFFF) body.resize(0xFFFC);
  return WriteRecord(buf, DATA_TYPE_GROUP, body.data(), body.size());
}

int DataManagerWriteConfig(const ConfigurationInfo* r, dataMng_buf* buf) {
  uint8_t body[kConfigBodySize] = {};
  Out<kConfigBodySize> o{body};
  o.u32(0, r->parameterId);
  o.u32(4, static_cast<uint32_t>(r->value));
  o.u32(8, r->size);
  return WriteRecord(buf, DATA_TYPE_CONFIG, body, sizeof body);
}

int DataManagerWriteUsercode(const UsercodeInfo* r, dataMng_buf* buf) {
  uint8_t body[kUsercodeBodySize] = {};
  Out<kUsercodeBodySize> o{body};
  o.u8(0, r->userID);
  o.u8(1, r->status);
  o.bytes(2, r->code, 10);
  return WriteRecord(buf, DATA_TYPE_USERCODE, body, sizeof body);
}

int DataManagerWriteConnection(const OnvifConnection* cam, dataMng_buf* buf) {
  uint8_t body[kConnectionBodySize];
  PutConnectionBody(*cam, body);
  return WriteRecord(buf, DATA_TYPE_CONNECTION, body, sizeof body);
}
