// The device database image (data_manager.h): build, compress and write the model's records; read,
// check and parse them back at start-up. Saves run on the caller's thread and queue the write for
// the system-job thread; gSaveLock guards the remembered and the queued streams.
#include "db/data_manager.h"

#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cc/s0_crypto.h"
#include "controller.h"
#include "db/data_buf.h"
#include "db/mtd_access.h"
#include "db/records_io.h"
#include "dravonlog.h"
#include "lifecycle.h"
#include "model/records.h"

namespace {

constexpr const char* kTag = "DATA_MANAGER";
constexpr const char* kPartition = "mtd4";
constexpr uint32_t kSaveJobType = 11;
constexpr size_t kDeviceBodyLimit = 120;
constexpr size_t kChannelBodyLimit = 224;

std::mutex gSaveLock;
// The compressed stream last written or read (gpLastSystemDataSaveBuffer; its size is
// gLastSystemDataSaveSize), and the one queued last and not yet written.
std::vector<uint8_t> gpLastSystemDataSaveBuffer;
std::vector<uint8_t> gQueuedStream;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t GetU32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// gSaveLock held.
void NoteWritten(const uint8_t* compressed, size_t n, bool ok) {
  const bool wasQueued = gQueuedStream.size() == n && std::equal(gQueuedStream.begin(), gQueuedStream.end(), compressed);
  if (wasQueued) gQueuedStream.clear();
  if (ok)
    gpLastSystemDataSaveBuffer.assign(compressed, compressed + n);
  else
    gpLastSystemDataSaveBuffer.clear();
}

// The URL of a camera record for the log: at most its field's length, without user and password.
std::string UrlForLog(const OnvifConnection& cam) {
  std::string url(cam.url, strnlen(cam.url, sizeof cam.url));
  const size_t scheme = url.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = url.find('/', authority);
  const size_t at = url.rfind('@', path == std::string::npos ? url.size() : path);
  if (at != std::string::npos && at >= authority) url.erase(authority, at + 1 - authority);
  for (char& c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return url;
}

// The parser's position in the model.
struct RestoreState {
  RFDongle* module = nullptr;
  DevInfoPtr dev;
  ChInfoPtr ch;
};

void RestoreDongle(RestoreState& st, const uint8_t* body, size_t n) {
  st.dev.reset();
  st.ch.reset();
  st.module = GetDongleByID(n ? body[0] : 0);
  DRAVON_LOG(3, kTag, "DataManagerRestore got DONGLE %d.\n", n ? body[0] : 0);
  RFDongle* m = st.module;
  if (!m) return;
  FreeDongleDevice(m);
  CreateNewDevice(m, GetGlobalDeviceID(m->id, 0));
  GetDongleBody(body, n, m);
  DRAVON_LOG(2, kTag, "read network key from somewhere:\n");
  // Only the module whose S0 state start-up set up: on the others an empty key would be replaced
  // by a new one, and the restored model would differ from the image it came from.
  if (m == GetDongleByIDX(0)) InitDravonAES(m);
  {
    std::lock_guard<std::mutex> g(m->blackListLock);
    m->blackList.clear();
  }
  std::lock_guard<std::mutex> g(m->receivedListLock);
  m->receivedList.clear();
}

void RestoreDevice(RestoreState& st, const uint8_t* body, size_t n) {
  auto dev = std::make_shared<DevInfo>();
  GetDeviceBody(body, n, dev.get());
  {
    // A device already in the module (the controller device made by the module record) is
    // replaced, not listed twice.
    std::lock_guard<std::recursive_mutex> g(st.module->devicesLock);
    const uint16_t gid = dev->gid;
    st.module->devices.remove_if([gid](const DevInfoPtr& d) { return d->gid == gid; });
    st.module->devices.push_back(dev);
    st.module->hasDeviceList = true;
  }
  DRAVON_LOG(2, kTag, "DataManagerRestore add device %d.\n", dev->gid);
  st.dev = std::move(dev);
  st.ch.reset();
}

void RestoreChannel(RestoreState& st, const uint8_t* body, size_t n) {
  auto ch = std::make_shared<ChInfo>();
  GetChannelBody(body, n, ch.get());
  {
    std::lock_guard<std::recursive_mutex> g(st.dev->channelsLock);
    st.dev->channels.push_back(ch);
  }
  DRAVON_LOG(2, kTag, "DataManagerRestore add channel %d.\n", ch->chid);
  st.ch = std::move(ch);
}

void RestoreGroup(RestoreState& st, const uint8_t* body, size_t n) {
  DRAVON_LOG(2, kTag, "DataManagerRestore read group.\n");
  DRAVON_LOG(2, kTag, "DataManagerRestore group read 1st:%d\n", static_cast<int>(kGroupHeadSize));
  auto grp = std::make_shared<ASSOCIATION_CH_INFO>();
  grp->groupId = body[0];
  grp->maxNodes = body[1];
  DRAVON_LOG(2, kTag, "DataManagerRestore add group:%d, nodeSize:%d.\n", grp->groupId,
             static_cast<int>(n - kGroupHeadSize));
  grp->nodes = std::make_unique<std::list<AssociationMember>>();
  for (size_t at = kGroupHeadSize; at + 4 <= n; at += 4) {
    const uint16_t gid = static_cast<uint16_t>(body[at] | (body[at + 1] << 8));
    if (gid == 0) continue;
    grp->nodes->push_back({gid, body[at + 3]});
  }
  std::lock_guard<std::mutex> g(st.ch->lists.groupsLock);
  st.ch->lists.groups.push_back(std::move(grp));
}

void RestoreConfig(RestoreState& st, const uint8_t* body, size_t n) {
  ConfigurationInfo r;
  GetConfigBody(body, n, &r);
  DRAVON_LOG(2, kTag, "DataManagerRestore add config:%d, val:%d, gid:%d, chid:%d.\n", static_cast<int>(r.parameterId),
             r.value, st.ch->gid, st.ch->chid);
  std::lock_guard<std::mutex> g(st.ch->lists.configLock);
  st.ch->lists.configs.push_back(r);
}

void RestoreUsercode(RestoreState& st, const uint8_t* body, size_t n) {
  UsercodeInfo r;
  GetUsercodeBody(body, n, &r);
  // The code itself never reaches the log.
  DRAVON_LOG(2, kTag, "DataManagerRestore add usercode:%d, status:0x%02x.\n", r.userID, r.status);
  std::lock_guard<std::mutex> g(st.ch->lists.usercodesLock);
  st.ch->lists.usercodes.push_back(r);
}

void RestoreConnection(RestoreState& st, const uint8_t* body, size_t n) {
  auto cam = std::make_unique<OnvifConnection>();
  GetConnectionBody(body, n, cam.get());
  DRAVON_LOG(2, kTag, "DataManagerRestore add connection %s.\n", UrlForLog(*cam).c_str());
  st.dev->camera = std::move(cam);
}

// One record's body by type; the skip rules of each type.
void RestoreRecord(RestoreState& st, uint8_t type, const uint8_t* body, size_t n) {
  if (!st.module && type != DATA_TYPE_DONGLE) {
    DRAVON_LOG(3, kTag, "DataManagerRestore Search DONGLE.\n");
    return;
  }
  switch (type) {
    case DATA_TYPE_DONGLE:
      if (n <= kDongleBodySize) RestoreDongle(st, body, n);
      return;
    case DATA_TYPE_DEVICE:
      if (n <= kDeviceBodyLimit) RestoreDevice(st, body, n);
      return;
    case DATA_TYPE_CHANNEL:
      if (st.dev && n <= kChannelBodyLimit)
        RestoreChannel(st, body, n);
      else
        DRAVON_LOG(2, kTag, "DataManagerRestore channel skip p:%08X, s:%d.\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(st.dev.get())), static_cast<int>(n));
      return;
    case DATA_TYPE_GROUP:
      if (st.ch && n >= kGroupHeadSize) RestoreGroup(st, body, n);
      return;
    case DATA_TYPE_CONFIG:
      if (st.ch && n <= kConfigBodySize) RestoreConfig(st, body, n);
      return;
    case DATA_TYPE_USERCODE:
      if (st.ch && n <= kUsercodeBodySize) RestoreUsercode(st, body, n);
      return;
    case DATA_TYPE_CONNECTION:
      if (st.dev && n <= kConnectionBodySize)
        RestoreConnection(st, body, n);
      else
        DRAVON_LOG(2, kTag, "DataManagerRestore connection skip p:%08X, s:%d.\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(st.dev.get())), static_cast<int>(n));
      return;
    default:
      DRAVON_LOG(2, kTag, "wrapHeader.dataType: %d\n", type);
  }
}

}  // namespace

std::vector<uint8_t> DataManagerBuildStream() {
  DataBufPtr buf = dataMng_buf_create();
  for (int i = 0; i < kDongleCount; ++i) {
    RFDongle* m = GetDongleByIDX(i);
    if (CheckDongleFD(m) < 0) continue;
    if (DataManagerWriteDongle(m, buf.get()) != 0) return {};
  }
  const uint8_t* b = dataMng_buf_bytes(buf.get());
  return std::vector<uint8_t>(b, b + dataMng_buf__get_length(buf.get()));
}

void DataManagerParseStream(const uint8_t* stream, size_t length) {
  RestoreState st;
  size_t at = 0;
  for (;;) {
    if (length - at < kWrapHeaderSize) {
      DRAVON_LOG(3, kTag, "DataManagerRestore Read EOF. s:%d\n", static_cast<int>(length - at));
      return;
    }
    const uint8_t type = stream[at];
    const size_t n = stream[at + 2] | (stream[at + 3] << 8);
    at += kWrapHeaderSize;
    DRAVON_LOG(2, kTag, "DataManagerRestore test type:0x%02X, r:%d, ws:%d\n", type, 4, static_cast<int>(n));
    if (n > length - at) {
      DRAVON_LOG(3, kTag, "DataManagerRestore record past the end. s:%d, ws:%d\n", static_cast<int>(length - at),
                 static_cast<int>(n));
      return;
    }
    RestoreRecord(st, type, stream + at, n);
    at += n;
  }
}

void DataManagerSave(int now) {
  DRAVON_LOG(3, kTag, "DataManagerSave file:%s\n", ctl().run.gOptions.dataSaveFile.c_str());
  std::vector<uint8_t> stream = DataManagerBuildStream();
  if (stream.size() < kMinStreamSize) {
    DRAVON_LOG(3, kTag, "DataManagerSave orig size:%d. <170\n", static_cast<int>(stream.size()));
    return;
  }
  // Refused here when its own restore would refuse it.
  if (stream.size() + 64 >= kMaxStreamSize) {
    DRAVON_LOG(6, kTag, "DataManagerSave orig size:%d. too large, not saved\n", static_cast<int>(stream.size()));
    return;
  }
  DRAVON_LOG(3, kTag, "DataManagerSave orig size:%d.\n", static_cast<int>(stream.size()));
  std::vector<uint8_t> compressed(stream.size() + 12);
  uLongf clen = compressed.size();
  const int res = compress(compressed.data(), &clen, stream.data(), stream.size());
  DRAVON_LOG(3, kTag, "DataManagerSave compressed size:%d. res:%d\n", static_cast<int>(clen), res);
  if (res != Z_OK || clen >= kMaxCompressedSize) return;
  compressed.resize(clen);

  std::lock_guard<std::mutex> g(gSaveLock);
  if (compressed == gpLastSystemDataSaveBuffer || compressed == gQueuedStream) return;
  auto image = std::make_unique<std::vector<uint8_t>>();
  image->reserve(kDataSaveHeaderSize + clen);
  PutU32(*image, kDataSaveMagic);
  PutU32(*image, static_cast<uint32_t>(stream.size()));
  PutU32(*image, static_cast<uint32_t>(clen));
  image->insert(image->end(), compressed.begin(), compressed.end());
  DRAVON_LOG(2, kTag, "pZipEvBuf:%08X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(image.get())));
  if (now) {
    const bool ok = MTD_Write(kPartition, image->data(), image->size()) == 0;
    NoteWritten(compressed.data(), compressed.size(), ok);
    return;
  }
  if (!SystemJobAdd(kSaveJobType, 4, std::move(image))) {
    DRAVON_LOG(6, kTag, "DataManagerSave job not queued\n");
    return;
  }
  gQueuedStream = std::move(compressed);
}

void DataManagerImageWritten(const uint8_t* image, size_t length, bool ok) {
  if (!image || length < kDataSaveHeaderSize) return;
  std::lock_guard<std::mutex> g(gSaveLock);
  NoteWritten(image + kDataSaveHeaderSize, length - kDataSaveHeaderSize, ok);
}

void DataManagerResetState() {
  std::lock_guard<std::mutex> g(gSaveLock);
  gpLastSystemDataSaveBuffer.clear();
  gQueuedStream.clear();
}

void DataManagerRestore() {
  std::vector<uint8_t> stream;
  size_t extracted = 0;
  bool ok = false;
  if (auto dev = MTD_Open(kPartition, O_RDONLY | O_SYNC)) {
    uint8_t head[kDataSaveHeaderSize];
    if (dev->read(head, sizeof head) == static_cast<ssize_t>(sizeof head)) {
      const uint32_t magic = GetU32(head), size = GetU32(head + 4), zsize = GetU32(head + 8);
      DRAVON_LOG(3, kTag, "DataManagerRestore KEY:%8X\n", magic);
      DRAVON_LOG(3, kTag, "DataManagerRestore buf size:%d\n", static_cast<int>(uint64_t{size} + 64));
      DRAVON_LOG(3, kTag, "DataManagerRestore zip size:%d\n", static_cast<int>(zsize));
      if (magic == kDataSaveMagic && zsize != 0 && zsize < kMaxCompressedSize && uint64_t{size} + 64 < kMaxStreamSize) {
        std::vector<uint8_t> compressed(zsize);
        const ssize_t got = dev->read(compressed.data(), zsize);
        DRAVON_LOG(3, kTag, "DataManagerRestore read size:%d\n", static_cast<int>(got));
        if (got == static_cast<ssize_t>(zsize)) {
          stream.resize(size + 64);
          uLongf out = stream.size();
          ok = uncompress(stream.data(), &out, compressed.data(), zsize) == Z_OK;
          extracted = ok ? out : 0;
          DRAVON_LOG(3, kTag, "DataManagerRestore extract size:%d\n", static_cast<int>(extracted));
          std::lock_guard<std::mutex> g(gSaveLock);
          gpLastSystemDataSaveBuffer = std::move(compressed);
        }
      }
    }
  }
  if (!ok) {
    DRAVON_LOG(3, kTag, "pReadBuf == NULL\n");
    return;
  }
  DataManagerParseStream(stream.data(), extracted);
}
