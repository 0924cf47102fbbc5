// Channels, command-class versions, configuration values, user codes and association groups of
// the device model, the removal of a device, and device identity (product codes and names).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "log_capture.h"
#include "model/device_model.h"
#include "model/product_identity.h"
#include "model_fixture.h"
#include "nodes/nodes.h"

namespace {

using sdktest::Bytes;
using Members = std::vector<std::pair<uint16_t, uint8_t>>;

Members MembersOf(const AssociationGroupPtr& g) {
  Members out;
  for (const auto& m : GetGroupNodes(g.get())) out.emplace_back(m.gid, m.endPoint);
  return out;
}

class DeviceModelTest : public sdktest::ModelTest {};

TEST_F(DeviceModelTest, ChannelsAreCreatedOnceAndFoundByTheirId) {
  DevInfoPtr dev = AddDevice(kGid, true);
  ChInfoPtr base = GetBaseChannel(dev);
  EXPECT_EQ(base->lowBattNotify, 0);
  ChInfoPtr ch2 = CreateChannelToDevice(dev.get(), 2);
  ASSERT_TRUE(ch2);
  EXPECT_EQ(base->lowBattNotify, 1);
  EXPECT_EQ(ch2->gid, kGid);
  EXPECT_EQ(ch2->chid, 2);
  EXPECT_EQ(CreateChannelToDevice(dev.get(), 2), ch2);
  EXPECT_EQ(GetChannelCount(dev), 2);
  EXPECT_EQ(GetChannelFromDongle(nullptr, kGid, 2), ch2);
  EXPECT_EQ(GetChannelFromDongle(m_, kGid, 3), nullptr);
  EXPECT_EQ(GetChannelFromDongle(nullptr, 0x0205, 0), nullptr);  // module 2 has no port

  // The remote of that product reports its channel 27 as the node itself.
  EXPECT_EQ(GetChannelFromDevice(dev, 27), nullptr);
  dev->globalProductCode = 0x0101081D;
  EXPECT_EQ(GetChannelFromDevice(dev, 27), base);

  ChInfoPtr v = CommonAddVirtualChannel(dev.get(), 34, GW_FUNC_THERMOSTAT_TEMPERATURE);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->isVirtual, 1);
  EXPECT_EQ(v->functype, 34);
  EXPECT_EQ(v->sensorType, 1);
  EXPECT_STREQ(v->name, "Thermostat Temperature");
  EXPECT_EQ(GetChannelByFuncType(dev.get(), 34), v);
  EXPECT_EQ(GetChannelByFuncType(dev.get(), 99), base);
}

TEST_F(DeviceModelTest, CommandClassVersionsFollowTheClassList) {
  DevInfoPtr dev = AddDevice(kGid, true, {0x25, 0x86, 0x25});
  ChInfoPtr base = GetBaseChannel(dev);
  SetCCVersion(base.get(), 0x25, 2);
  SetCCVersion(base.get(), 0x31, 5);  // not listed: nowhere to keep it
  EXPECT_EQ(base->ccVersion[0], 2);
  EXPECT_EQ(base->ccVersion[2], 2);
  EXPECT_EQ(GetCCVersionFromGid(kGid, 0x25), 2);
  EXPECT_EQ(GetCCVersionFromGid(kGid, 0x31), 0);
  EXPECT_EQ(GetCCVersionFromGid(0x0177, 0x25), 0);
}

TEST_F(DeviceModelTest, VirtualChannelsAreAskedForByClassVersion) {
  const struct {
    uint8_t multilevelVersion, binaryVersion;
    std::vector<Bytes> sent;
  } cases[] = {
      {5, 2, {{0x31, 0x01}, {0x30, 0x01}}},
      {4, 1, {}},
      {0, 2, {{0x30, 0x01}}},
  };
  for (const auto& c : cases) {
    DevInfoPtr dev = AddDevice(kGid, true, {0x31, 0x30});
    ChInfoPtr base = GetBaseChannel(dev);
    SetCCVersion(base.get(), 0x31, c.multilevelVersion);
    SetCCVersion(base.get(), 0x30, c.binaryVersion);
    // The reports are already in: the Gets, sent now, do not wait.
    AddZWReceivedCmd(m_, kGid, 0x31, 0x02);
    AddZWReceivedCmd(m_, kGid, 0x30, 0x04);
    CreateVirtualChannel(dev.get());
    std::vector<Bytes> sent;
    for (const auto& p : TakeQueued()) sent.push_back(CommandBytes(*p));
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(DeviceModelTest, ConfigurationValues) {
  ChInfoPtr base = GetBaseChannel(AddDevice(kGid, true));
  EXPECT_EQ(GetConfigurationValue(base.get(), 7), -1);
  EXPECT_EQ(GetConfigurationValue(nullptr, 7), -1);
  EXPECT_FALSE(GetConfigurationInfo(base.get(), 7));
  SetConfigurationValue(base.get(), 7, 300, 2);
  SetConfigurationValue(base.get(), 8, -5, 1);
  SetConfigurationValue(base.get(), 7, 2, 1);
  EXPECT_EQ(GetConfigurationValue(base.get(), 7), 2);
  auto info = GetConfigurationInfo(base.get(), 7);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 1u);
  EXPECT_EQ(GetConfigurationList(base.get()).size(), 2u);
  SetConfigurationValue(nullptr, 7, 1, 1);
}

TEST_F(DeviceModelTest, UserCodes) {
  ChInfoPtr lock = GetBaseChannel(AddDevice(kGid, true));
  const uint8_t code[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'X'};
  {
    dravon::test::LogCapture log;
    EXPECT_EQ(SetUsercodeValue(lock.get(), 1, 1, code, 4), 0);
    EXPECT_TRUE(log.has(6, "SetUsercodeValue sensorType is wrong 0.\n"));
  }
  lock->sensorType = SENSOR_TYPE_USERCODE;
  lock->valueArea[0] = 4;  // users
  {
    dravon::test::LogCapture log;
    EXPECT_EQ(SetUsercodeValue(lock.get(), 5, 1, code, 4), 0);
    EXPECT_EQ(SetUsercodeValue(lock.get(), 0, 1, code, 4), 0);
    EXPECT_TRUE(log.has(6, "SetUsercodeValue id is wrong 5/4.\n"));
  }
  EXPECT_EQ(SetUsercodeValue(lock.get(), 2, 1, code, 4), 1);
  EXPECT_EQ(SetUsercodeValue(lock.get(), 2, 1, code, 6), 0);  // new code, same status
  EXPECT_EQ(SetUsercodeValue(lock.get(), 2, 0, code, 0), 1);
  EXPECT_EQ(SetUsercodeValue(lock.get(), 3, 1, code, sizeof code), 1);

  uint8_t out[10];
  uint8_t status = 0;
  ASSERT_EQ(GetUsercodeValue(lock.get(), 3, out, &status), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::memcmp(out, code, 10), 0);  // only the first 10 characters
  auto two = GetUsercodeInfo(lock.get(), 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status, 0);
  EXPECT_EQ(two->code[0], 0);  // cleared before the (empty) copy
  EXPECT_EQ(GetUsercodeValue(lock.get(), 4, out, &status), 0);
  EXPECT_EQ(status, 254);
  EXPECT_EQ(GetUsercodeList(lock.get()).size(), 2u);
}

TEST_F(DeviceModelTest, AssociationGroupCapacityAndMembers) {
  ChInfoPtr ch = GetBaseChannel(AddDevice(kGid, true));
  AssociationGroupPtr g = ZWaveCreateAssociationGroupData(ch.get(), 1, 2);
  ASSERT_TRUE(g);
  EXPECT_EQ(GetZWaveGroupInfo(ch.get(), 1), g);
  EXPECT_EQ(AddNodeToGroup(g.get(), 0x0105, 0), 1);
  EXPECT_EQ(AddNodeToGroup(g.get(), 0x0105, 1), 1);
  EXPECT_EQ(AddNodeToGroup(g.get(), 0x0106, 0), 0);  // full
  EXPECT_EQ(RemoveNodeFromGroup(g.get(), 0x0105, 1), 1);
  EXPECT_EQ(AddNodeToGroup(g.get(), 0x0105, 0), 0);  // already there
  EXPECT_EQ(IsZWaveNodeExistInGroup(g.get(), 0x0105, 0), 1);
  EXPECT_EQ(IsZWaveNodeExistInGroup(g.get(), 0x0105, 1), 0);

  // The same capacity again changes nothing; another capacity drops the members.
  EXPECT_EQ(ZWaveCreateAssociationGroupData(ch.get(), 1, 2), g);
  EXPECT_EQ(GetGroupNodeCount(g.get()), 1u);
  ZWaveCreateAssociationGroupData(ch.get(), 1, 5);
  EXPECT_EQ(GetGroupCapacity(g.get()), 5);
  EXPECT_EQ(GetGroupNodeCount(g.get()), 0u);
  EXPECT_EQ(AddNodeToGroupById(ch.get(), 1, 0x0107, 0), 1);

  // Capacity 0 leaves the group without a member list: nothing can be added.
  ZWaveCreateAssociationGroupData(ch.get(), 1, 0);
  EXPECT_FALSE(g->nodes);
  EXPECT_EQ(AddNodeToGroup(g.get(), 0x0105, 0), 0);
  EXPECT_EQ(RemoveNodeFromGroup(g.get(), 0x0105, ASSOCIATION_ANY_END_POINT), 0);
  EXPECT_EQ(AddNodeToGroup(nullptr, 0x0105, 0), 0);
  EXPECT_EQ(GetGroupList(ch.get()).size(), 1u);
}

TEST_F(DeviceModelTest, AssociationReportBodies) {
  ChInfoPtr ch = GetBaseChannel(AddDevice(kGid, true));
  AssociationGroupPtr g = ZWaveCreateAssociationGroupData(ch.get(), 2, 10);
  const uint8_t body[] = {0x02, 0x03, 0x00, 0x04, 0x01, 0x04, 0x02};
  EXPECT_EQ(ZWaveMutiChannelAssociationAddNodes(ch.get(), 2, sizeof body, body), 1);
  EXPECT_EQ(MembersOf(g), Members({{0x0102, 0}, {0x0103, 0}, {0x0104, 1}, {0x0104, 2}}));
  EXPECT_EQ(ZWaveMutiChannelAssociationAddNodes(ch.get(), 2, sizeof body, body), 0);  // nothing new

  const uint8_t odd[] = {0x00, 0x09, 0x01, 0x0A};  // a trailing half pair is ignored
  EXPECT_EQ(ZWaveMutiChannelAssociationAddNodes(ch.get(), 2, sizeof odd, odd), 1);
  EXPECT_TRUE(IsZWaveNodeExistInGroup(g.get(), 0x0109, 1));
  EXPECT_EQ(GetGroupNodeCount(g.get()), 5u);

  AssociationGroupPtr plain = ZWaveCreateAssociationGroupData(ch.get(), 1, 3);
  const uint8_t nodes[] = {0x01, 0x07, 0x01};
  EXPECT_EQ(ZWaveAssociationAddNodes(ch.get(), 1, sizeof nodes, nodes), 1);
  EXPECT_EQ(MembersOf(plain), Members({{0x0101, 0}, {0x0107, 0}}));
  EXPECT_EQ(ZWaveAssociationAddNodes(ch.get(), 9, sizeof nodes, nodes), 0);  // no such group

  ClearChannelGroupNodes(ch.get(), 1);
  EXPECT_EQ(GetGroupNodeCount(plain.get()), 0u);
  ch->maxGroups = 2;
  ClearAllChannelGroupNodes(ch.get());
  EXPECT_EQ(GetGroupNodeCount(g.get()), 0u);
  EXPECT_TRUE(g->nodes);
}

TEST_F(DeviceModelTest, RemovingADeviceDropsItFromEveryGroupAndItsParkedFrames) {
  struct Case {
    bool listening;
    size_t parkedLeft;
  };
  for (const Case c : {Case{false, 1}, Case{true, 2}}) {
    SCOPED_TRACE(c.listening ? "listening" : "sleeping");
    AddDevice(0x0102, true);
    AddDevice(0x0103, false);
    ChInfoPtr owner = GetBaseChannel(GetDeviceFromDongle(m_, 0x0102));
    AssociationGroupPtr g1 = ZWaveCreateAssociationGroupData(owner.get(), 1, 5);
    AssociationGroupPtr g3 = ZWaveCreateAssociationGroupData(owner.get(), 3, 5);
    AddNodeToGroup(g1.get(), kGid, 0);
    AddNodeToGroup(g1.get(), kGid, 2);
    AddNodeToGroup(g1.get(), 0x0103, 0);
    AddNodeToGroup(g3.get(), 0x0103, 0);

    DevInfoPtr removed = AddDevice(kGid, c.listening);
    for (uint16_t gid : {0x0103, 0x0105}) {
      CmdInfo cmd;
      FillZWaveCmdToApiInfo(&cmd, gid, 3, {0x20, 0x01, 0x00});
      ASSERT_EQ(SendZWaveCmdToQueue(&cmd), ZWAVE_SEND_CMD_RESULT_OK);
    }

    RemoveOneDevice(kGid);
    EXPECT_FALSE(GetDeviceFromDongle(m_, kGid));
    EXPECT_EQ(removed->gid, kGid);  // still usable by whoever holds it
    EXPECT_EQ(MembersOf(g1), Members({{0x0103, 0}}));
    EXPECT_EQ(GetGroupNodeCount(g3.get()), 1u);
    const auto sent = TakeQueued();  // the listening owner is told at once
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(CommandBytes(*sent[0]), Bytes({0x85, 0x04, 0x01, 0x05}));
    EXPECT_EQ(m_->parkedList.size(), c.parkedLeft);
    TakeParked();
  }
}

TEST_F(DeviceModelTest, RemoveOneDeviceIgnoresWhatIsNotThere) {
  AddDevice(kGid, true);
  dravon::test::LogCapture log;
  RemoveOneDevice(0x0205);
  RemoveOneDevice(0x0100);
  RemoveOneDevice(0x0177);
  EXPECT_TRUE(log.has(6, "leave RemoveOneDevice dongle is NULL. gid:517\n"));
  EXPECT_TRUE(log.has(6, "leave RemoveOneDevice device nid is 0.\n"));
  EXPECT_TRUE(log.has(6, "leave RemoveOneDevice device is NULL.\n"));
  EXPECT_TRUE(GetDeviceFromDongle(m_, 0x0100));
  EXPECT_TRUE(GetDeviceFromDongle(m_, kGid));
}

// A device removed by one thread while another works on its records: the worker's records stay
// valid until it lets them go.
TEST_F(DeviceModelTest, RemovalWhileAnotherThreadUsesTheDevice) {
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      DevInfoPtr dev = GetDeviceFromDongle(m_, kGid);
      if (!dev) continue;
      ChInfoPtr ch = CreateChannelToDevice(dev.get(), 1);
      SetConfigurationValue(ch.get(), 1, 5, 1);
      AssociationGroupPtr g = ZWaveCreateAssociationGroupData(ch.get(), 1, 4);
      AddNodeToGroup(g.get(), 0x0102, 0);
      UpdateDeviceDefaultAliasName(dev.get());
    }
  });
  for (int i = 0; i < 300; ++i) {
    AddDevice(kGid, true);
    RemoveOneDevice(kGid);
  }
  stop = true;
  worker.join();
  EXPECT_FALSE(GetDeviceFromDongle(m_, kGid));
}

TEST_F(DeviceModelTest, ProductCodeAndDefaultNames) {
  DevInfoPtr dev = AddDevice(kGid, true);
  dev->manufacturerId = 0x013C;
  dev->productType = 0x0001;
  dev->productId = 0x0003;
  CreateChannelToDevice(dev.get(), 2);
  CommonAddVirtualChannel(dev.get(), 11, GW_FUNC_TEMPERATURE);
  UpdateDeviceDefaultAliasName(dev.get());
  EXPECT_EQ(dev->globalProductCode, 0x01010101u);
  EXPECT_STREQ(GetChannelFromDevice(dev, 0)->name, "Wall Switch ");
  EXPECT_STREQ(GetChannelFromDevice(dev, 2)->name, "Wall Switch  CH2");
  EXPECT_STREQ(GetChannelFromDevice(dev, 11)->name, "Temperature Sensor");

  // The sensor row of product id 2 is told apart by configuration parameters 3 and 5.
  dev->productType = 0x0002;
  dev->productId = 0x0002;
  ChInfoPtr base = GetBaseChannel(dev);
  EXPECT_EQ(QueryGlobalProductCode(dev.get()), 0x01010203u);
  SetConfigurationValue(base.get(), 3, 0, 1);
  SetConfigurationValue(base.get(), 5, 0x10, 1);
  EXPECT_EQ(QueryGlobalProductCode(dev.get()), 0x01010201u);
  EXPECT_EQ(QueryGlobalProductCode(nullptr), 0u);

  // Unknown products: channel 0 is named after its classes, the others after "UNKNOW".
  dev->manufacturerId = 0x7777;
  base->genericClass = 0x11;
  base->specificClass = 0x07;
  CreateChannelToDevice(dev.get(), 12);
  UpdateDeviceDefaultAliasName(dev.get());
  EXPECT_EQ(dev->globalProductCode, UNKNOWN_PRODUCT_CODE);
  EXPECT_STREQ(base->name, "Motor");
  EXPECT_STREQ(GetChannelFromDevice(dev, 12)->name, "UNKNOW CH12");
  base->genericClass = 0x08;
  UpdateDeviceDefaultAliasName(dev.get());
  EXPECT_STREQ(base->name, "UNKNOW");

  // Names are cut to 31 characters.
  dev->manufacturerId = 0x010F;
  dev->productType = 0x0B00;
  dev->productId = 0x1001;
  UpdateDeviceDefaultAliasName(dev.get());
  EXPECT_STREQ(base->name, "Fibaro Flood sensor FGFS-101");
  EXPECT_STREQ(GetChannelFromDevice(dev, 12)->name, "Fibaro Flood sensor FGFS-101 CH");
}

TEST_F(DeviceModelTest, ControlTypeOfAColourLight) {
  DevInfoPtr dev = AddDevice(kGid, true, {0x26, 0x33});
  ChInfoPtr base = GetBaseChannel(dev);
  EXPECT_EQ(ConvertDeviceTypeToGWCtrlType(base.get(), GW_DEVICE_MULTILEVEL_SWITCH), 41);
  base->cmdClassList[1] = 0;
  EXPECT_EQ(ConvertDeviceTypeToGWCtrlType(base.get(), GW_DEVICE_MULTILEVEL_SWITCH), 24);
  base->functype = 41;
  EXPECT_EQ(ConvertDeviceTypeToGWCtrlType(base.get(), GW_DEVICE_MULTILEVEL_SWITCH), 41);
  EXPECT_EQ(ConvertDeviceTypeToGWCtrlType(nullptr, GW_DEVICE_BINARY_SWITCH), 23);
}

}  // namespace
