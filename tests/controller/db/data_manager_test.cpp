// The device database image: record bodies byte for byte against layouts written here from the
// record tables, a whole model saved to the flash stand-in through the system-job thread, decoded
// by Python's zlib and restored into empty records, the parser's skip rules, and flash failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "db/data_buf.h"
#include "db/data_manager.h"
#include "db/mtd_access.h"
#include "db/records_io.h"
#include "dravon/mtd.h"
#include "lifecycle.h"
#include "log_capture.h"
#include "service_fixture.h"

namespace sdktest {
namespace {

using dravon::test::LogCapture;

// A body laid out from a table: (offset, bytes) pairs over zeros.
struct Field {
  size_t at;
  Bytes bytes;
};
Bytes Layout(size_t size, const std::vector<Field>& fields) {
  Bytes b(size, 0);
  for (const auto& f : fields) std::copy(f.bytes.begin(), f.bytes.end(), b.begin() + f.at);
  return b;
}
Bytes Le(uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
Bytes Raw(const void* p, size_t n) { return Bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }

// The stored layouts, from the record tables.
Bytes DongleLayout(const RFDongle& m) {
  std::vector<Field> f = {{0, Le(m.id, 2)},       {2, {m.lifelineNodeId}}, {3, {m.isNosecure}},
                          {4, Le(m.panId, 4)},    {8, Le(m.secondWord, 4)}, {12, Raw(m.networkKey, 16)},
                          {92, Raw(m.map, 64)}};
  for (int i = 0; i < 8; ++i) {
    f.push_back({28 + 4u * i, Le(static_cast<uint32_t>(m.sunriseOffset[i]), 4)});
    f.push_back({60 + 4u * i, Le(static_cast<uint32_t>(m.sunsetOffset[i]), 4)});
  }
  return Layout(156, f);
}
Bytes DeviceLayout(const DevInfo& d) {
  return Layout(116, {{0, Le(d.gid, 2)},
                      {4, Le(d.globalProductCode, 4)},
                      {16, Le(d.wakeupDestGid, 2)},
                      {18, Le(d.manufacturerId, 2)},
                      {20, Le(d.productType, 2)},
                      {22, Le(d.productId, 2)},
                      {24, Le(static_cast<uint32_t>(d.wakeupInterval), 4)},
                      {29, {d.battery}},
                      {30, Raw(d.versionInfo, 5)},
                      {35, {d.firmwareUpdateStatus, d.queuedCount, d.wokeUp, d.noMoreInfo, d.tamper}},
                      {40, Le(d.deviceType, 2)},
                      {44, Le(d.lastTamperTime, 4)},
                      {48, Raw(d.map, 64)}});
}
Bytes ChannelLayout(const ChInfo& c) {
  return Layout(212, {{0, Le(c.gid, 2)},
                      {2, {c.chid}},
                      {8, Le(c.statusFlag, 4)},
                      {12, {c.basicClass, c.genericClass, c.specificClass, c.basicValue}},
                      {18, {c.isVirtual, c.capability, c.security, c.maxGroups, c.functype, c.controlType}},
                      {24, Le(c.lastBeatTime, 4)},
                      {30, {c.curtainLogic}},
                      {32, {c.sensorType, c.sensorState, c.sensorUnit, c.valueFuncType}},
                      {36, Le(static_cast<uint32_t>(c.sensorValue), 4)},
                      {40, Raw(c.valueArea, 14)},
                      {96, Raw(c.cmdClassList, 24)},
                      {120, Raw(c.ccVersion, 24)},
                      {144, Raw(c.name, 32)},
                      {176, {c.secure, c.multiChannelAssociation, c.mainScene, c.tamperNotify, c.lowBattNotify, c.crc16}},
                      {182, Le(c.responseTime, 2)},
                      {184, Raw(c.securityCmdClassList, 24)},
                      {209, {c.dimOnValue, c.switchAllMode}}});
}
Bytes ConnectionLayout(const OnvifConnection& o) {
  return Layout(1844, {{0, Raw(o.identifier, 40)},
                       {40, Raw(o.url, 128)},
                       {168, Le(o.port, 4)},
                       {172, Raw(o.user, 16)},
                       {188, Raw(o.pass, 48)},
                       {236, Le(o.serviceState, 4)},
                       {240, Le(o.serviceFlag, 4)},
                       {244, Raw(o.deviceUri, 160)},
                       {404, Raw(o.mediaUri, 128)},
                       {532, Raw(o.profileToken, 1312)}});
}

struct Record {
  uint8_t type;
  Bytes body;
  bool operator==(const Record& o) const { return type == o.type && body == o.body; }
};
std::ostream& operator<<(std::ostream& os, const Record& r) {
  os << std::hex << int(r.type) << ":";
  for (uint8_t b : r.body) os << (b < 16 ? "0" : "") << int(b);
  return os << std::dec;
}

Bytes StreamOf(const std::vector<Record>& records) {
  Bytes s;
  for (const auto& r : records) {
    s.insert(s.end(), {r.type, 1, static_cast<uint8_t>(r.body.size()), static_cast<uint8_t>(r.body.size() >> 8)});
    s.insert(s.end(), r.body.begin(), r.body.end());
  }
  return s;
}

class DataManager : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    DataManagerResetState();
    std::vector<dravon::mtd::Partition> parts = {
        {"ALL", 0x40000}, {"Bootloader", 0x10000}, {"Config", 0x10000}, {"Factory", 0x10000}, {"DeviceDB", 0x40000}};
    ASSERT_TRUE(dravon::mtd::create_flash(parts));
    ctl().run.isSystemThreadRunning = 1;
    jobThread_ = std::thread([] { SystemJobPorcessThread(); });
    // The thread creates its queue first; a save before that would not be queued.
    for (int i = 0; i < 2000 && !SystemJobAdd(0, 0, nullptr); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Drain();
  }
  void TearDown() override {
    ctl().run.isSystemThreadRunning = 0;
    clock_.advance(std::chrono::seconds(1));
    jobThread_.join();
    DataManagerResetState();
    ServiceTest::TearDown();
  }

  // Waits (bounded) until the system-job thread wrote everything queued.
  void Drain() {
    for (int i = 0; i < 5000; ++i) {
      if (SystemJobsIdle()) return;
      clock_.advance(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "system jobs did not drain";
  }
  void Save() {
    DataManagerSave(0);
    Drain();
  }

  static std::string Partition() {
    std::ifstream in(dravon::mtd::partition_path(4), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Erased() { return Partition().find_first_not_of('\xFF') == std::string::npos; }

  // The image in the partition, decoded by Python's zlib; exit status in *status.
  static std::vector<Record> Decode(int* status = nullptr) {
    const std::string cmd = std::string("python3 ") + DECODE_IMAGE_PY + " " + dravon::mtd::partition_path(4);
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<Record> out;
    char line[8192];
    while (p && fgets(line, sizeof line, p)) {
      std::istringstream ls(line);
      std::string type, hex;
      ls >> type >> hex;
      Record r{static_cast<uint8_t>(std::stoi(type, nullptr, 16)), {}};
      for (size_t i = 0; i + 1 < hex.size(); i += 2) r.body.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      out.push_back(r);
    }
    const int st = p ? pclose(p) : -1;
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
  }

  // Writes an image with the given header words and compressed bytes to the partition.
  static void PutImage(uint32_t magic, uint32_t size, const Bytes& z, uint32_t zsizeField) {
    Bytes img = Le(magic, 4);
    for (uint32_t w : {size, zsizeField}) {
      Bytes b = Le(w, 4);
      img.insert(img.end(), b.begin(), b.end());
    }
    img.insert(img.end(), z.begin(), z.end());
    ASSERT_EQ(MTD_Write("mtd4", img.data(), img.size()), 0);
  }
  static Bytes Compress(const Bytes& s) {
    uLongf n = compressBound(s.size());
    Bytes z(n);
    compress(z.data(), &n, s.data(), s.size());
    z.resize(n);
    return z;
  }

  // A model with what every record type needs: module 1 with a node of two channels (groups,
  // configuration values, user codes) and the camera module with a camera.
  void BuildModel() {
    OpenPort();
    m_->lifelineNodeId = 1;
    m_->panId = 0xC0FFEE01;
    m_->secondWord = 0x55;
    for (int i = 0; i < 16; ++i) m_->networkKey[i] = static_cast<uint8_t>(0xA0 + i);
    m_->sunriseOffset[0] = -600;
    m_->sunsetOffset[7] = 900;
    strcpy(m_->map, "ground floor");
    DevInfoPtr d = AddNode(5);
    d->globalProductCode = 0x01020304;
    d->wakeupDestGid = 0x0101;
    d->manufacturerId = 0x0086;
    d->productType = 3;
    d->productId = 0x60;
    d->wakeupInterval = 3600;
    d->battery = 0xFF;
    const uint8_t ver[5] = {3, 4, 5, 1, 2};
    memcpy(d->versionInfo, ver, 5);
    d->deviceType = 0x0203;
    d->lastTamperTime = 1700000000;
    strcpy(d->map, "kitchen");
    ChInfoPtr base = GetBaseChannel(d);
    base->statusFlag = 0x80000001;
    base->genericClass = 0x10;
    base->specificClass = 1;
    base->functype = 7;
    base->sensorValue = -5;
    base->cmdClassList[0] = 0x25;
    base->cmdClassList[1] = 0x86;
    base->ccVersion[0] = 1;
    base->ccVersion[1] = 2;
    strcpy(base->name, "Lamp");
    base->responseTime = 250;
    base->securityCmdClassList[0] = 0x62;
    base->switchAllMode = 0xFF;
    auto ch1 = std::make_shared<ChInfo>();
    ch1->gid = d->gid;
    ch1->chid = 1;
    strcpy(ch1->name, "Socket 1");
    auto grp = std::make_shared<ASSOCIATION_CH_INFO>();
    grp->groupId = 1;
    grp->maxNodes = 5;
    grp->nodes = std::make_unique<std::list<AssociationMember>>(
        std::list<AssociationMember>{{0x0101, 0}, {0x0107, 0x82}, {0x0108, 1}, {0, 0}});
    ch1->lists.groups.push_back(grp);
    auto grp2 = std::make_shared<ASSOCIATION_CH_INFO>();
    grp2->groupId = 2;
    grp2->maxNodes = 0;
    ch1->lists.groups.push_back(grp2);
    ch1->lists.configs.push_back({3, -2, 1});
    ch1->lists.configs.push_back({0x40, 70000, 4});
    UsercodeInfo uc;
    uc.userID = 1;
    uc.status = 1;
    memcpy(uc.code, "1234", 4);
    ch1->lists.usercodes.push_back(uc);
    d->channels.push_back(ch1);

    RFDongle* cams = GetDongleByID(ONVIF_DONGLE_ID);
    DevInfoPtr cam = CreateNewDevice(cams, 0x0301);
    strcpy(GetBaseChannel(cam)->name, "Porch");
    cam->camera = std::make_unique<OnvifConnection>();
    strcpy(cam->camera->url, "http://admin:secret@192.0.2.7/onvif/device_service");
    strcpy(cam->camera->user, "admin");
    strcpy(cam->camera->pass, "secret");
    cam->camera->serviceState = 2;
    cam->camera->serviceFlag = 1;
    strcpy(cam->camera->deviceUri, "http://192.0.2.7/onvif/device_service");
    strcpy(cam->camera->mediaUri, "http://192.0.2.7/onvif/media_service");
    strcpy(cam->camera->profileToken, "Profile_1");
  }

  // The records the model above must give, each body laid out by this test.
  std::vector<Record> Expected() {
    std::vector<Record> out;
    for (int i : {0, 2}) {
      RFDongle* m = GetDongleByIDX(i);
      out.push_back({0x19, DongleLayout(*m)});
      for (const auto& d : GetDeviceList(m)) {
        out.push_back({0x74, DeviceLayout(*d)});
        for (const auto& c : GetChannelList(d.get())) {
          out.push_back({0x10, ChannelLayout(*c)});
          for (const auto& g : c->lists.groups) {
            Bytes b = {g->groupId, g->maxNodes, 0, 0};
            if (g->nodes)
              for (const auto& a : *g->nodes)
                b.insert(b.end(), {static_cast<uint8_t>(a.gid), static_cast<uint8_t>(a.gid >> 8), 0, a.endPoint});
            out.push_back({0x63, b});
          }
          for (const auto& r : c->lists.configs) {
            Bytes b = Le(r.parameterId, 4), v = Le(static_cast<uint32_t>(r.value), 4), s = Le(r.size, 4);
            b.insert(b.end(), v.begin(), v.end());
            b.insert(b.end(), s.begin(), s.end());
            out.push_back({0xF1, b});
          }
          for (const auto& r : c->lists.usercodes) {
            Bytes b = {r.userID, r.status};
            b.insert(b.end(), r.code, r.code + 10);
            out.push_back({0x52, b});
          }
        }
        if (d->camera) out.push_back({0x25, ConnectionLayout(*d->camera)});
      }
    }
    return out;
  }

  // What "getdevice" prints for every device of both modules.
  static std::string Listed() {
    std::string all;
    for (int uid : {256, 768}) all += *Reply(R"({"control":{"cmd":"getdevice","uid":)" + std::to_string(uid) + "}}");
    return all;
  }

  std::thread jobThread_;
};

TEST_F(DataManager, BodiesSitAtTheirOffsets) {
  BuildModel();
  DevInfoPtr d = GetDeviceFromDongle(m_, 0x0105);
  uint8_t dev[kDeviceBodySize], ch[kChannelBodySize], mod[kDongleBodySize], cam[kConnectionBodySize];
  PutDeviceBody(*d, dev);
  PutChannelBody(*GetBaseChannel(d), ch);
  PutDongleBody(m_, mod);
  PutConnectionBody(*GetDeviceFromDongle(GetDongleByID(3), 0x0301)->camera, cam);
  EXPECT_EQ(Raw(dev, sizeof dev), DeviceLayout(*d));
  EXPECT_EQ(Raw(ch, sizeof ch), ChannelLayout(*GetBaseChannel(d)));
  EXPECT_EQ(Raw(mod, sizeof mod), DongleLayout(*m_));
  EXPECT_EQ(Raw(cam, sizeof cam), ConnectionLayout(*GetDeviceFromDongle(GetDongleByID(3), 0x0301)->camera));
  // A few known bytes, straight from the tables.
  EXPECT_EQ(Bytes(dev + 24, dev + 30), (Bytes{0x10, 0x0E, 0, 0, 0, 0xFF}));
  EXPECT_EQ(Bytes(ch + 36, ch + 40), (Bytes{0xFB, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(ch + 182, ch + 185), (Bytes{250, 0, 0x62}));
  EXPECT_EQ(Bytes(mod + 0, mod + 13), (Bytes{1, 0, 1, 0, 0x01, 0xEE, 0xFF, 0xC0, 0x55, 0, 0, 0, 0xA0}));
  EXPECT_EQ(Bytes(mod + 28, mod + 32), (Bytes{0xA8, 0xFD, 0xFF, 0xFF}));
  EXPECT_EQ(cam[236], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cam + 532)), "Profile_1");
}

TEST_F(DataManager, ModelRoundTripsThroughTheFlash) {
  BuildModel();
  const std::vector<Record> expected = Expected();
  Save();
  // Listed after the save's drain, which advances the clock: virtual devices show the current time.
  const std::string before = Listed();
  int status = -1;
  const std::vector<Record> got = Decode(&status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "record " << i;
  struct stat st {};
  ASSERT_EQ(stat(dravon::mtd::partition_path(4).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // holds the network key and camera passwords

  // Into empty records, as at start-up.
  DestoryAllRFDongle();
  InitAllRFDongle("/dev/ttyACM0");
  LogCapture log;
  DataManagerRestore();
  OpenPort();
  EXPECT_EQ(Listed(), before);
  // The home id comes from the module, not from the image.
  EXPECT_EQ(m_->panId, 0u);
  m_->panId = 0xC0FFEE01;
  m_->secondWord = 0x55;
  // Every record, lists and camera record included; the group's empty slot is no member.
  std::vector<Record> restored = expected;
  for (auto& r : restored)
    if (r.type == 0x63 && r.body.size() == 20) r.body.resize(16);
  EXPECT_TRUE(Expected() == restored);
  DevInfoPtr d = GetDeviceFromDongle(m_, 0x0105);
  ASSERT_TRUE(d);
  auto ch1 = GetChannelFromDevice(d, 1);
  ASSERT_TRUE(ch1);
  ASSERT_EQ(ch1->lists.groups.size(), 2u);
  EXPECT_EQ(ch1->lists.groups.front()->nodes->size(), 3u);  // the empty slot is no member
  EXPECT_EQ(GetTotalDeviceCount(m_), 2);                    // the controller device once
  {
    std::lock_guard<std::mutex> g(m_->s0.keyLock);
    EXPECT_EQ(m_->s0.keys.networkKeyValid, 1);
    EXPECT_EQ(Raw(m_->s0.keys.networkKey, 16), Raw(m_->networkKey, 16));
  }
  for (const auto& l : log.lines()) {
    EXPECT_EQ(l.msg.find("1234"), std::string::npos) << l.msg;
    EXPECT_EQ(l.msg.find("secret"), std::string::npos) << l.msg;
  }
  EXPECT_TRUE(log.has(2, "DataManagerRestore add connection http://192.0.2.7/onvif/device_service.\n"));
}

TEST_F(DataManager, SavesOnlyWhatChangedAndWhatCanBeRead) {
  // Only the camera module without devices: too small to be written.
  FreeDongleDevice(GetDongleByID(3));
  Save();
  EXPECT_TRUE(Erased());

  CreateNewDevice(GetDongleByID(3), 0x0300);
  BuildModel();
  // An empty slot comes back as no member: without one the restored model is the saved one.
  GetChannelFromDevice(GetDeviceFromDongle(m_, 0x0105), 1)->lists.groups.front()->nodes->pop_back();
  {
    LogCapture log;
    Save();
    Save();
    int writes = 0;
    for (const auto& l : log.lines()) writes += l.msg == "MTD EraseSize:65536\n";
    EXPECT_EQ(writes, 1);
  }
  const std::string image = Partition();
  // After a restore the unchanged model is not written again either.
  DataManagerResetState();
  DataManagerRestore();
  OpenPort();
  {
    LogCapture log;
    Save();
    for (const auto& l : log.lines()) EXPECT_NE(l.msg, "MTD EraseSize:65536\n");
  }
  EXPECT_TRUE(Partition() == image);

  // A stream its own restore would refuse is not written.
  ChInfoPtr base = GetBaseChannel(GetDeviceFromDongle(m_, 0x0105));
  UsercodeInfo uc;
  for (int i = 0; i < 17000; ++i) base->lists.usercodes.push_back(uc);
  LogCapture log;
  Save();
  bool refused = false;
  for (const auto& l : log.lines()) refused |= l.level == 6 && l.msg.find("too large") != std::string::npos;
  EXPECT_TRUE(refused);
  EXPECT_TRUE(Partition() == image);
}

// "savedata" and the record setters leave an image of the changed model in the flash.
TEST_F(DataManager, SaveDataAndSettersWriteTheImage) {
  BuildModel();
  ASSERT_TRUE(Erased());
  DevInfoPtr d = GetDeviceFromDongle(m_, 0x0105);
  ChInfoPtr base = GetBaseChannel(d);
  const auto holds = [](const std::vector<Record>& records, const Bytes& body) {
    return std::any_of(records.begin(), records.end(), [&](const Record& r) { return r.body == body; });
  };
  JsonPtr r = Ask(R"({"control":{"cmd":"savedata","uid":256}})");
  EXPECT_EQ(Int(json_object_get(r.get(), "control"), "respcode"), 100);
  Drain();
  int status = -1;
  std::vector<Record> records = Decode(&status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(holds(records, ChannelLayout(*base)));

  const struct {
    const char* request;
    std::function<Bytes()> body;  // the record the change must reach
  } rows[] = {
      {R"({"control":{"cmd":"setstatusflag","uid":261,"val":1234}})", [&] { return ChannelLayout(*base); }},
      {R"({"control":{"cmd":"setmap","uid":261,"map":"hall"}})", [&] { return DeviceLayout(*d); }},
      {R"({"control":{"cmd":"setcurtain_logic","uid":261,"val":1}})", [&] { return ChannelLayout(*base); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    const std::string before = Partition();
    r = Ask(row.request);
    EXPECT_EQ(Int(json_object_get(r.get(), "control"), "respcode"), 100);
    Drain();
    EXPECT_TRUE(Partition() != before);
    records = Decode(&status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(holds(records, row.body()));
  }
  EXPECT_EQ(base->statusFlag, 1234u);
  EXPECT_STREQ(d->map, "hall");
}

TEST_F(DataManager, FailedWriteIsWrittenAgainByTheNextSave) {
  BuildModel();
  {
    std::ofstream f(dravon::mtd::faults_path());
    f << "mtd4 fail write\n";
  }
  Save();
  int status = -1;
  Decode(&status);
  EXPECT_NE(status, 0);  // erased, then the write failed
  Save();                // the same model
  Decode(&status);
  EXPECT_EQ(status, 0);

  // A failed erase the same.
  BuildModel();
  strcpy(m_->map, "changed");
  {
    std::ofstream f(dravon::mtd::faults_path());
    f << "mtd4 fail erase\n";
  }
  const std::string image = Partition();
  Save();
  EXPECT_TRUE(Partition() == image);
  Save();
  EXPECT_TRUE(Partition() != image);
  Decode(&status);
  EXPECT_EQ(status, 0);
}

// The parser's skip rules on streams laid out here; what each leaves in module 1.
TEST_F(DataManager, RestoreSkipRules) {
  DevInfo d5;
  d5.gid = 0x0105;
  DevInfo d6;
  d6.gid = 0x0106;
  ChInfo c5;
  c5.gid = 0x0105;
  strcpy(c5.name, "kept");
  RFDongle& m1 = *GetDongleByID(1);
  const Record mod1{0x19, DongleLayout(m1)}, dev5{0x74, DeviceLayout(d5)}, ch5{0x10, ChannelLayout(c5)},
      dev6{0x74, DeviceLayout(d6)};
  Bytes unknownModule = DongleLayout(m1);
  unknownModule[0] = 9;
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<uint16_t> devices;  // module 1's gids after the restore
    int channelsOf5;
    int level;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"unknown type skipped", StreamOf({mod1, dev5, {0x77, Bytes(9, 1)}, ch5}), {0x0100, 0x0105}, 1, 2, "wrapHeader.dataType: 119\n"},
      {"channel before any device", StreamOf({mod1, ch5, dev5}), {0x0100, 0x0105}, 0, 2,
       "DataManagerRestore channel skip p:00000000, s:212.\n"},
      {"device before any module", StreamOf({dev6, mod1, dev5}), {0x0100, 0x0105}, 0, 3, "DataManagerRestore Search DONGLE.\n"},
      {"unknown module id", StreamOf({mod1, dev5, {0x19, unknownModule}, dev6, ch5}), {0x0100, 0x0105}, 0, 3,
       "DataManagerRestore Search DONGLE.\n"},
      {"oversized device body", StreamOf({mod1, {0x74, Bytes(121, 0)}, dev5}), {0x0100, 0x0105}, 0, 0, nullptr},
      {"group before any channel", StreamOf({mod1, dev5, {0x63, {1, 5, 0, 0, 7, 1, 0, 0}}, ch5}), {0x0100, 0x0105}, 1, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitAllRFDongle("/dev/ttyACM0");
    CreateNewDevice(&m1, 0x0109);  // gone once the module record is read
    LogCapture log;
    DataManagerParseStream(c.stream.data(), c.stream.size());
    std::vector<uint16_t> gids;
    for (const auto& d : GetDeviceList(&m1)) gids.push_back(d->gid);
    EXPECT_EQ(gids, c.devices);
    DevInfoPtr d = GetDeviceFromDongle(&m1, 0x0105);
    ASSERT_TRUE(d);
    EXPECT_EQ(GetChannelCount(d), c.channelsOf5);
    if (c.logged) {
      EXPECT_TRUE(log.has(c.level, c.logged));
    }
  }
  // A stream cut inside a record, or a length past the end: what came before stays.
  Bytes whole = StreamOf({mod1, dev5, ch5, dev6});
  for (size_t cut : {whole.size() - 1, whole.size() - 100, size_t{160 + 120 + 2}}) {
    SCOPED_TRACE(cut);
    InitAllRFDongle("/dev/ttyACM0");
    DataManagerParseStream(whole.data(), cut);
    EXPECT_TRUE(GetDeviceFromDongle(&m1, 0x0105));
    EXPECT_FALSE(GetDeviceFromDongle(&m1, 0x0106));
  }
}

TEST_F(DataManager, RefusedImagesLeaveTheModel) {
  BuildModel();
  const Bytes stream = DataManagerBuildStream();
  const Bytes z = Compress(stream);
  struct Case {
    const char* name;
    uint32_t magic, size, zsize;
    bool restored;
  };
  const uint32_t n = static_cast<uint32_t>(stream.size()), zn = static_cast<uint32_t>(z.size());
  const Case cases[] = {
      {"good", 0xA5A55A5A, n, zn, true},
      {"foreign magic", 0x5A5AA5A5, n, zn, false},
      {"no compressed bytes", 0xA5A55A5A, n, 0, false},
      {"compressed length at the limit", 0xA5A55A5A, n, 0x1FFF8, false},
      {"stream length plus 64 at the limit", 0xA5A55A5A, 0x40000 - 64, zn, false},
      {"stream length below the limit", 0xA5A55A5A, 0x40000 - 65, zn, true},
      {"corrupt compressed bytes", 0xA5A55A5A, n, zn, false},
      {"stream shorter than stated", 0xA5A55A5A, n - 200, zn, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes zc = z;
    if (std::string(c.name) == "corrupt compressed bytes") zc[zc.size() / 2] ^= 0x55;
    PutImage(c.magic, c.size, zc, c.zsize);
    InitAllRFDongle("/dev/ttyACM0");
    LogCapture log;
    DataManagerRestore();
    EXPECT_EQ(static_cast<bool>(GetDeviceFromDongle(m_, 0x0105)), c.restored);
    EXPECT_EQ(log.has(3, "pReadBuf == NULL\n"), !c.restored);
  }
}

TEST_F(DataManager, WithoutPartitionTableTheNameIsAPath) {
  BuildModel();
  Save();
  const std::string image = Partition();
  dravon::test::TempDir cwd;
  {
    std::ofstream f(cwd / "mtd4", std::ios::binary);
    f << image;
  }
  ASSERT_EQ(unlink(dravon::mtd::table_path().c_str()), 0);
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  InitAllRFDongle("/dev/ttyACM0");
  DataManagerRestore();
  // A plain file is no flash: the write is refused.
  EXPECT_EQ(MTD_Write("mtd4", reinterpret_cast<const uint8_t*>(image.data()), image.size()), -1);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(GetDeviceFromDongle(m_, 0x0105));
}

}  // namespace
}  // namespace sdktest

namespace sdktest {
namespace {

TEST_F(DataManager, FlashWriteErasesOnlyTheBlocksItWritesAndBufferOperations) {
  // Blocks past the end of what is written keep their former content.
  Bytes old(0x40000, 0x11);
  ASSERT_EQ(MTD_Write("mtd4", old.data(), old.size()), 0);
  Bytes image(0x18000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
  ASSERT_EQ(MTD_Write("mtd4", image.data(), image.size()), 0);
  const std::string part = Partition();
  EXPECT_TRUE(Bytes(part.begin(), part.begin() + 0x18000) == image);
  EXPECT_EQ(part.substr(0x18000, 0x8000), std::string(0x8000, '\xFF'));  // rest of the last block erased
  EXPECT_EQ(part.substr(0x20000), std::string(0x20000, '\x11'));
  // Too large for the partition: refused.
  Bytes huge(0x40001, 0);
  EXPECT_EQ(MTD_Write("mtd4", huge.data(), huge.size()), -1);
  EXPECT_EQ(MTD_Write("mtd9", image.data(), image.size()), -1);

  DataBufPtr buf = dataMng_buf_create();
  uint8_t out[8] = {};
  EXPECT_EQ(dataMng_buf_add(buf.get(), "abcdef", 6), 0);
  EXPECT_EQ(dataMng_buf_remove(buf.get(), out, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "ab");
  dataMng_buf_drop(buf.get(), 1);
  EXPECT_EQ(dataMng_buf__get_length(buf.get()), 3);
  EXPECT_EQ(dataMng_buf_remove(buf.get(), out, 8), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "def");
  EXPECT_EQ(dataMng_buf_remove(buf.get(), out, 8), 0);
  EXPECT_EQ(dataMng_buf_add(nullptr, "x", 1), -1);
  EXPECT_EQ(dataMng_buf_remove(buf.get(), nullptr, 1), -1);
  EXPECT_EQ(dravon_sdk_buf_drain(nullptr, 1), -1);
  EXPECT_EQ(dataMng_buf_add(buf.get(), "xyz", 3), 0);
  EXPECT_EQ(dravon_sdk_buf_drain(buf.get(), 99), 0);
  EXPECT_EQ(dataMng_buf__get_length(buf.get()), 0);
}

}  // namespace
}  // namespace sdktest
