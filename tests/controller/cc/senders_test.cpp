// The exact command bytes, end point and security flag that each command-class sender hands to the
// send engine, read back from the parked frame of a sleeping node.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cc/association.h"
#include "cc/basic.h"
#include "cc/battery.h"
#include "cc/central_scene.h"
#include "cc/configuration.h"
#include "cc/crc16_encap.h"
#include "cc/device_reset_locally.h"
#include "cc/door_lock.h"
#include "cc/firmware_update.h"
#include "cc/manufacturer.h"
#include "cc/meter.h"
#include "cc/multi_channel.h"
#include "cc/notification.h"
#include "cc/security.h"
#include "cc/sensor.h"
#include "cc/simple_av_control.h"
#include "cc/switch_all.h"
#include "cc/switch_binary.h"
#include "cc/switch_color.h"
#include "cc/switch_multilevel.h"
#include "cc/thermostat.h"
#include "cc/user_code.h"
#include "cc/version.h"
#include "cc/wake_up.h"
#include "controller.h"
#include "model/device_model.h"
#include "model_fixture.h"

namespace {

using sdktest::Bytes;

class SenderTest : public sdktest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    dev_ = AddDevice(kGid, false);
    ChInfoPtr ep2 = CreateChannelToDevice(dev_.get(), 2);
    ep2->securityCmdClassList[0] = 0x62;  // end point 2 takes its door-lock commands S0-encapsulated
  }

  struct Parked {
    uint8_t result;
    Bytes bytes;
    uint8_t endPoint = 0;
    uint8_t isForceSecurity = 0;
    uint16_t gid = 0;
    size_t count = 0;
  };

  Parked Run(const std::function<uint8_t()>& send) {
    Parked out;
    out.result = send();
    auto parked = TakeParked();
    out.count = parked.size();
    if (!parked.empty()) {
      out.bytes = CommandBytes(*parked.back());
      out.endPoint = parked.back()->endPoint;
      out.isForceSecurity = parked.back()->isForceSecurity;
      out.gid = parked.back()->gid;
    }
    return out;
  }

  DevInfoPtr dev_;
};

constexpr uint16_t G = 0x0105;

struct Row {
  const char* name;
  std::function<uint8_t()> send;
  Bytes bytes;
  uint8_t endPoint;
};

TEST_F(SenderTest, NodeAndEndPointCommandBytes) {
  const uint8_t colors[10] = {0, 10, 1, 20, 2, 30, 3, 40, 4, 50};
  const uint8_t md[6] = {0x01, 0x0F, 0x10, 0x00, 0x00, 0x01};
  memset(m_->networkKey, 0, sizeof m_->networkKey);  // start-up drew a key
  m_->networkKey[0] = 0xA1;
  m_->networkKey[15] = 0xBF;
  const Row rows[] = {
      {"BasicSet", [] { return SendZWaveBasicSet(0, G, 0xFF); }, {0x20, 0x01, 0xFF}, 0},
      {"ChannelBasicSet", [] { return SendZWaveChannelBasicSet(0, G, 2, 0x63); }, {0x60, 0x0D, 0x00, 0x02, 0x20, 0x01, 0x63}, 2},
      {"BasicGet", [] { return SendZWaveBasicGet(0, G); }, {0x20, 0x02}, 0},
      {"ChannelBasicGet", [] { return SendZWaveChannelBasicGet(0, G, 2); }, {0x60, 0x0D, 0x00, 0x02, 0x20, 0x02}, 2},
      {"BasicReport", [] { return SendZWaveBasicReport(0, G, 7); }, {0x20, 0x03, 0x07}, 0},
      {"SwitchBinarySet", [] { return SendZWaveSwitchBinarySet(0, G, 0); }, {0x25, 0x01, 0x00}, 0},
      {"ChannelSwitchBinarySet", [] { return SendZWaveChannelSwitchBinarySet(0, G, 2, 0xFF); }, {0x60, 0x0D, 0x00, 0x02, 0x25, 0x01, 0xFF}, 2},
      {"SwitchBinaryGet", [] { return SendZWaveSwitchBinaryGet(0, G); }, {0x25, 0x02}, 0},
      {"ChannelSwitchBinaryGet", [] { return SendZWaveChannelSwitchBinaryGet(0, G, 2); }, {0x60, 0x0D, 0x00, 0x02, 0x25, 0x02}, 2},
      {"SwitchMultilevelSet", [] { return SendZWaveSwitchMultilevelSet(0, G, 50); }, {0x26, 0x01, 50}, 0},
      {"ChannelSwitchMultilevelSet", [] { return SendZWaveChannelSwitchMultilevelSet(0, G, 2, 50); }, {0x60, 0x0D, 0x00, 0x02, 0x26, 0x01, 50}, 2},
      {"SwitchMultilevelStop", [] { return SendZWaveSwitchMultilevelStop(0, G, 103); }, {0x26, 0x05, 103}, 0},
      {"SwitchMultilevelGet", [] { return SendZWaveSwitchMultilevelGet(0, G); }, {0x26, 0x02}, 0},
      {"ChannelMutilevelGet", [] { return SendZWaveChannelMutilevelGet(0, G, 2); }, {0x60, 0x0D, 0x00, 0x02, 0x26, 0x02}, 2},
      {"SwitchAllSet", [] { return SendZWaveSwitchAllSet(0, G, 0xFF); }, {0x27, 0x01, 0xFF}, 0},
      {"SwitchAllGet", [] { return SendZWaveSwitchAllGet(0, G); }, {0x27, 0x02}, 0},
      {"SwitchColorget", [] { return SendZWaveSwitchColorget(0, G, 3); }, {0x33, 0x03, 0x03}, 0},
      {"SwitchColorset", [&] { return SendZWaveSwitchColorset(0, G, colors); },
       {0x33, 0x05, 0x05, 0, 10, 1, 20, 2, 30, 3, 40, 4, 50}, 0},
      {"centralSceneConfigurationsetV3", [] { return SendZWavecentralSceneConfigurationsetV3(0, G, 0x80); }, {0x5B, 0x04, 0x80}, 0},
      {"centralSceneConfigurationgetV3", [] { return SendZWavecentralSceneConfigurationgetV3(0, G); }, {0x5B, 0x05}, 0},
      {"MeterGet", [] { return SendZWaveMeterGet(0, G, 2); }, {0x32, 0x01, 0x10}, 0},
      {"MeterGet scale cut to 3 bits", [] { return SendZWaveMeterGet(0, G, 9); }, {0x32, 0x01, 0x08}, 0},
      {"ChannelMeterGet", [] { return SendZWaveChannelMeterGet(0, G, 2); }, {0x60, 0x0D, 0x00, 0x02, 0x32, 0x01}, 2},
      {"GetSensorBinarySupport", [] { return SendZWaveGetSensorBinarySupport(0, G); }, {0x30, 0x01}, 0},
      {"SensorBinaryGet", [] { return SendZWaveSensorBinaryGet(0, G); }, {0x30, 0x02}, 0},
      {"GetSensorMultilevelSupport", [] { return SendZWaveGetSensorMultilevelSupport(0, G); }, {0x31, 0x01}, 0},
      {"SensorMultilevelGet", [] { return SendZWaveSensorMultilevelGet(0, G); }, {0x31, 0x04}, 0},
      {"NotificationSupportedGet", [] { return SendZWaveNotificationSupportedGet(0, G); }, {0x71, 0x07}, 0},
      {"BatteryGet", [] { return SendZWaveBatteryGet(0, G); }, {0x80, 0x02}, 0},
      {"WakeupIntervalSet", [] { return SendZWaveWakeupIntervalSet(0, G, 21600); }, {0x84, 0x04, 0x00, 0x54, 0x60, 0x01}, 0},
      {"WakeupIntervalGet", [] { return SendZWaveWakeupIntervalGet(0, G); }, {0x84, 0x05}, 0},
      {"WakeupNoMoreInfo", [] { return SendZWaveWakeupNoMoreInfo(0, G); }, {0x84, 0x08}, 0},
      {"ThermostatModeSet", [] { return SendZWaveThermostatModeSet(0, G, 1); }, {0x40, 0x01, 0x01}, 0},
      {"ChannelThermostatModeSet", [] { return SendZWaveChannelThermostatModeSet(0, G, 2, 1); }, {0x60, 0x0D, 0x00, 0x02, 0x40, 0x01, 0x01}, 2},
      {"ThermostatModeGet", [] { return SendZWaveThermostatModeGet(0, G); }, {0x40, 0x02}, 0},
      {"ChannelThermostatModeGet", [] { return SendZWaveChannelThermostatModeGet(0, G, 2); }, {0x60, 0x0D, 0x00, 0x02, 0x40, 0x02}, 2},
      {"ThermostatModeSupportedGet", [] { return SendZWaveThermostatModeSupportedGet(0, G); }, {0x40, 0x04}, 0},
      {"ThermostatSetpointSet type 3", [] { return SendZWaveThermostatSetpointSet(0, G, 3, 0x20, 1, 215); },
       {0x43, 0x01, 0x0A, 0x22, 0x00, 0xD7}, 0},
      {"ThermostatSetpointSet type 0, Fahrenheit", [] { return SendZWaveThermostatSetpointSet(0, G, 0, 0x20, 2, 700); },
       {0x43, 0x01, 0x01, 0x2A, 0x02, 0xBC}, 0},
      {"ThermostatSetpointSet type 2", [] { return SendZWaveThermostatSetpointSet(0, G, 2, 0x00, 1, 5); },
       {0x43, 0x01, 0x02, 0x02, 0x00, 0x05}, 0},
      {"ChannelThermostatSetpointSet one byte", [] { return SendZWaveChannelThermostatSetpointSet(0, G, 2, 1, 1, 22); },
       {0x60, 0x0D, 0x00, 0x02, 0x43, 0x01, 0x01, 0x21, 0x16}, 2},
      {"ChannelThermostatSetpointSet Fahrenheit", [] { return SendZWaveChannelThermostatSetpointSet(0, G, 2, 1, 2, 72); },
       {0x60, 0x0D, 0x00, 0x02, 0x43, 0x01, 0x01, 0x29, 0x48}, 2},
      {"ChannelThermostatSetpointSet two bytes", [] { return SendZWaveChannelThermostatSetpointSet(0, G, 2, 3, 1, 300); },
       {0x60, 0x0D, 0x00, 0x02, 0x43, 0x01, 0x0A, 0x22, 0x01, 0x2C}, 2},
      {"ChannelThermostatSetpointSet type 0", [] { return SendZWaveChannelThermostatSetpointSet(0, G, 2, 0, 2, 256); },
       {0x60, 0x0D, 0x00, 0x02, 0x43, 0x01, 0x00, 0x2A, 0x01, 0x00}, 2},
      {"ThermostatSetpointGet", [] { return SendZWaveThermostatSetpointGet(0, G, 1); }, {0x43, 0x02, 0x01}, 0},
      {"ChannelThermostatSetpointGet", [] { return SendZWaveChannelThermostatSetpointGet(0, G, 2, 2); }, {0x60, 0x0D, 0x00, 0x02, 0x43, 0x02, 0x02}, 2},
      {"ThermostatSetpointSupportedGet", [] { return SendZWaveThermostatSetpointSupportedGet(0, G); }, {0x43, 0x04}, 0},
      {"ThermostatFanModeSet 0", [] { return SendZWaveThermostatFanModeSet(0, G, 0); }, {0x44, 0x01, 0x00}, 0},
      {"ChannelThermostatFanModeSet 0", [] { return SendZWaveChannelThermostatFanModeSet(0, G, 2, 0); }, {0x60, 0x0D, 0x00, 0x02, 0x44, 0x01, 0x80}, 2},
      {"ChannelThermostatFanModeSet 3", [] { return SendZWaveChannelThermostatFanModeSet(0, G, 2, 3); }, {0x60, 0x0D, 0x00, 0x02, 0x44, 0x01, 0x03}, 2},
      {"ThermostatFanModeGet", [] { return SendZWaveThermostatFanModeGet(0, G); }, {0x44, 0x02}, 0},
      {"ChannelThermostatFanModeGet", [] { return SendZWaveChannelThermostatFanModeGet(0, G, 2); }, {0x60, 0x0D, 0x00, 0x02, 0x44, 0x02}, 2},
      {"ChannelThermostatFanModeSupportedGet", [] { return SendZWaveChannelThermostatFanModeSupportedGet(0, G, 2); }, {0x60, 0x0D, 0x00, 0x02, 0x44, 0x04}, 2},
      {"DoorLockOperationSet", [] { return SendZWaveDoorLockOperationSet(0, G, 0xFF); }, {0x62, 0x01, 0xFF}, 0},
      {"ChannelDoorLockOperationSet", [] { return SendZWaveChannelDoorLockOperationSet(0, G, 2, 0); }, {0x60, 0x0D, 0x00, 0x02, 0x62, 0x01, 0x00}, 2},
      {"DoorLockOperationGet", [] { return SendZWaveDoorLockOperationGet(0, G); }, {0x62, 0x02}, 0},
      {"ChannelDoorLockOperationGet", [] { return SendZWaveChannelDoorLockOperationGet(0, G, 2); }, {0x60, 0x0D, 0x00, 0x02, 0x62, 0x02}, 2},
      {"usercodeput", [] { return SendZWaveusercodeput(0, G, 3, "1234"); }, {0x63, 0x01, 0x03, 0x01, '1', '2', '3', '4'}, 0},
      {"usercodeput 10", [] { return SendZWaveusercodeput(0, G, 3, "0123456789"); },
       {0x63, 0x01, 0x03, 0x01, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0},
      {"usercodeset 4 zero digits", [] { const uint8_t d[6] = {}; return SendZWaveusercodeset(0, G, 2, 4, d); },
       {0x63, 0x01, 0x02, 0x01, 0, 0, 0, 0}, 0},
      {"usercodeset 5 digits", [] { const uint8_t d[6] = {1, 0, 3, 4, 5, 9}; return SendZWaveusercodeset(0, G, 2, 5, d); },
       {0x63, 0x01, 0x02, 0x01, 1, 0, 3, 4, 5}, 0},
      {"usercodeset 6 zero digits clears", [] { const uint8_t d[6] = {}; return SendZWaveusercodeset(0, G, 2, 6, d); },
       {0x63, 0x01, 0x02, 0x00, 0, 0, 0, 0, 0, 0}, 0},
      {"usercodeget", [] { return SendZWaveusercodeget(0, G, 4); }, {0x63, 0x02, 0x04}, 0},
      {"usercodenumget", [] { return SendZWaveusercodenumget(0, G); }, {0x63, 0x04}, 0},
      {"ConfigurationSet auto 1 byte", [] { return SendZWaveConfigurationSet(0, G, 7, 0, 100, 0); }, {0x70, 0x04, 7, 0x01, 0x64}, 0},
      {"ConfigurationSet auto -128", [] { return SendZWaveConfigurationSet(0, G, 7, 0, -128, 0); }, {0x70, 0x04, 7, 0x01, 0x80}, 0},
      {"ConfigurationSet auto 2 bytes", [] { return SendZWaveConfigurationSet(0, G, 7, 0, -129, 0); }, {0x70, 0x04, 7, 0x02, 0xFF, 0x7F}, 0},
      {"ConfigurationSet auto 32767", [] { return SendZWaveConfigurationSet(0, G, 7, 0, 32767, 0); }, {0x70, 0x04, 7, 0x02, 0x7F, 0xFF}, 0},
      {"ConfigurationSet auto 4 bytes", [] { return SendZWaveConfigurationSet(0, G, 7, 0, 40000, 0); },
       {0x70, 0x04, 7, 0x04, 0x00, 0x00, 0x9C, 0x40}, 0},
      {"ConfigurationSet auto 8388607", [] { return SendZWaveConfigurationSet(0, G, 7, 0, 8388607, 0); },
       {0x70, 0x04, 7, 0x04, 0x00, 0x7F, 0xFF, 0xFF}, 0},
      {"ConfigurationSet size 2 default", [] { return SendZWaveConfigurationSet(0, G, 9, 1, 5, 2); }, {0x70, 0x04, 9, 0x82, 0x00, 0x05}, 0},
      {"ConfigurationSet size 1 cuts", [] { return SendZWaveConfigurationSet(0, G, 9, 0, 300, 1); }, {0x70, 0x04, 9, 0x01, 0x2C}, 0},
      {"ChannelConfigurationSet", [] { return SendZWaveChannelConfigurationSet(0, G, 2, 9, 0, -2, 4); },
       {0x60, 0x0D, 0x00, 0x02, 0x70, 0x04, 9, 0x04, 0xFF, 0xFF, 0xFF, 0xFE}, 2},
      {"ConfigurationGet", [] { return SendZWaveConfigurationGet(0, G, 42); }, {0x70, 0x05, 42}, 0},
      {"ChannelConfigurationGet", [] { return SendZWaveChannelConfigurationGet(0, G, 2, 42); }, {0x60, 0x0D, 0x00, 0x02, 0x70, 0x05, 42}, 2},
      {"AssociationAdd", [] { return SendZWaveAssociationAdd(0, G, 1, 1); }, {0x85, 0x01, 0x01, 0x01}, 0},
      {"AssociationGet", [] { return SendZWaveAssociationGet(0, G, 2); }, {0x85, 0x02, 0x02}, 0},
      {"AssociationRemove", [] { return SendZWaveAssociationRemove(0, G, 2, 9); }, {0x85, 0x04, 0x02, 0x09}, 0},
      {"GetMaxGrouping", [] { return SendZWaveGetMaxGrouping(0, G); }, {0x85, 0x05}, 0},
      {"ChannelAssociationAdd end point 0", [] { return SendZWaveChannelAssociationAdd(0, G, 1, 1, 0); }, {0x8E, 0x01, 0x01, 0x01, 0x00}, 0},
      {"ChannelAssociationAdd end point 1", [] { return SendZWaveChannelAssociationAdd(0, G, 3, 1, 1); }, {0x8E, 0x01, 0x03, 0x00, 0x01, 0x01}, 0},
      {"ChannelAssociationGet", [] { return SendZWaveChannelAssociationGet(0, G, 3); }, {0x8E, 0x02, 0x03}, 0},
      {"ChannelAssociationRemove", [] { return SendZWaveChannelAssociationRemove(0, G, 3, 1, 0); }, {0x8E, 0x04, 0x03, 0x00, 0x01, 0x00}, 0},
      {"ChannelAssociationGroupingsGet", [] { return SendZWaveChannelAssociationGroupingsGet(0, G); }, {0x8E, 0x05}, 0},
      {"MultiChannelGetCapability", [] { return SendZWaveMultiChannelGetCapability(0, G, 3); }, {0x60, 0x09, 0x03}, 0},
      {"MultiChannelGetEndPoint", [] { return SendZWaveMultiChannelGetEndPoint(0, G); }, {0x60, 0x07}, 0},
      {"VersionGet", [] { return SendZWaveVersionGet(0, G); }, {0x86, 0x11}, 0},
      {"GetCCVersion", [] { return SendZWaveGetCCVersion(0, G, 0x25); }, {0x86, 0x13, 0x25}, 0},
      {"ManufacturerGet", [] { return SendZWaveManufacturerGet(0, G); }, {0x72, 0x04}, 0},
      {"ManufacturerDeviceSpecificGet", [] { return SendZWaveManufacturerDeviceSpecificGet(0, G, 1); }, {0x72, 0x06, 0x01}, 0},
      {"MDGet", [] { return SendZWaveMDGet(0, G); }, {0x7A, 0x01}, 0},
      {"MDRequestGet", [&] { return SendZWaveMDRequestGet(0, G, md); }, {0x7A, 0x03, 0x01, 0x0F, 0x10, 0x00, 0x00, 0x01}, 0},
      {"ApplicationBusy", [] { return SendZWaveApplicationBusy(0, G); }, {0x22, 0x01, 0x00, 0x00}, 0},
      {"ApplicationRejected", [] { return SendZWaveApplicationRejected(0, G); }, {0x22, 0x02, 0x00}, 0},
      {"GetSecuritySupportCommand", [] { return SendZWaveGetSecuritySupportCommand(0, G); }, {0x98, 0x02}, 0},
      {"SecuritySupportCmdReport", [] { return SendZWaveSecuritySupportCmdReport(0, G); }, {0x98, 0x03, 0x02, 0x85, 0x98}, 0},
      {"GetSecurityScheme", [] { return SendZWaveGetSecurityScheme(0, G); }, {0x98, 0x04, 0x00}, 0},
      {"SecuritySchemeReport", [] { return SendZWaveSecuritySchemeReport(0, G); }, {0x98, 0x05, 0x00}, 0},
      {"SecuritySchemeInherit", [] { return SendZWaveSecuritySchemeInherit(0, G); }, {0x98, 0x08, 0x00}, 0},
      {"SetSecurityKey", [this] { return SendZWaveSetSecurityKey(0, m_, G); },
       {0x98, 0x06, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBF}, 0},
      {"SecurityKeyVerify", [] { return SendZWaveSecurityKeyVerify(0, G); }, {0x98, 0x07}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Parked p = Run(row.send);
    EXPECT_EQ(p.result, ZWAVE_SEND_CMD_RESULT_OK);
    ASSERT_EQ(p.count, 1u);
    EXPECT_EQ(p.bytes, row.bytes);
    EXPECT_EQ(p.endPoint, row.endPoint);
    EXPECT_EQ(p.gid, G);
  }
}

TEST_F(SenderTest, RefusedCommandsSendNothing) {
  const uint8_t zeros[6] = {};
  const struct {
    const char* name;
    std::function<uint8_t()> send;
  } rows[] = {
      {"code of 3 characters", [] { return SendZWaveusercodeput(0, G, 1, "123"); }},
      {"code of 11 characters", [] { return SendZWaveusercodeput(0, G, 1, "01234567890"); }},
      {"no code", [] { return SendZWaveusercodeput(0, G, 1, nullptr); }},
      {"7 digits", [&] { return SendZWaveusercodeset(0, G, 1, 7, zeros); }},
      {"3 digits", [&] { return SendZWaveusercodeset(0, G, 1, 3, zeros); }},
      {"configuration size 3", [] { return SendZWaveConfigurationSet(0, G, 1, 0, 5, 3); }},
      {"configuration size 8", [] { return SendZWaveConfigurationSet(0, G, 1, 0, 5, 8); }},
      {"end-point configuration size 5", [] { return SendZWaveChannelConfigurationSet(0, G, 2, 1, 0, 5, 5); }},
      {"no module", [] { return SendZWaveBasicSet(0, 0x0205, 0xFF); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Parked p = Run(row.send);
    EXPECT_EQ(p.result, ZWAVE_SEND_CMD_RESULT_INTER_ERR);
    EXPECT_EQ(p.count, 0u);
  }
}

TEST_F(SenderTest, EncapsulationCarriesAtMost124CommandBytes) {
  CmdInfo inner;
  FillZWaveCmdToApiInfo(&inner, G, 124, {0x20, 0x01});
  Parked p = Run([&] { return SendZWaveMultiChannelCmdEncap(0, G, 0x81, 2, &inner); });
  EXPECT_EQ(p.result, ZWAVE_SEND_CMD_RESULT_OK);
  ASSERT_EQ(p.bytes.size(), 128u);
  EXPECT_EQ(Bytes(p.bytes.begin(), p.bytes.begin() + 6), Bytes({0x60, 0x0D, 0x01, 0x02, 0x20, 0x01}));

  FillZWaveCmdToApiInfo(&inner, G, 125, {0x20, 0x01});
  p = Run([&] { return SendZWaveMultiChannelCmdEncap(0, G, 0, 2, &inner); });
  EXPECT_EQ(p.result, ZWAVE_SEND_CMD_RESULT_INTER_ERR);
  EXPECT_EQ(p.count, 0u);
}

TEST_F(SenderTest, EndPointCommandsOfSecureClassesAreForcedSecure) {
  EXPECT_EQ(Run([] { return SendZWaveChannelDoorLockOperationSet(0, G, 2, 0xFF); }).isForceSecurity, 1);
  EXPECT_EQ(Run([] { return SendZWaveChannelBasicSet(0, G, 2, 0xFF); }).isForceSecurity, 0);
  EXPECT_EQ(Run([] { return SendZWaveDoorLockOperationSet(0, G, 0xFF); }).isForceSecurity, 0);
}

TEST_F(SenderTest, SendersKeepTheirGlobals) {
  ctl().sequences.seqnum = 255;
  Parked p = Run([] { return SendZWaveChannelSimpleAVset(0, G, 2, 0x0123); });
  EXPECT_EQ(p.bytes, Bytes({0x60, 0x0D, 0x00, 0x02, 0x94, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23}));
  p = Run([] { return SendZWaveChannelSimpleAVset(0, G, 2, 0x0456); });
  EXPECT_EQ(p.bytes[6], 0x01);
  EXPECT_EQ(ctl().sequences.seqnum, 1);

  ctl().capability.getcapreportflag = 1;
  Run([] { return SendZWaveMultiChannelGetCapability(0, G, 1); });
  EXPECT_EQ(ctl().capability.getcapreportflag, 0);

  ctl().usercode.userID = 3;
  ctl().usercode.userIDstatus = 1;
  ctl().usercode.usercodesize = 4;
  Run([] { return SendZWaveusercodeget(0, G, 3); });
  EXPECT_EQ(ctl().usercode.userID, 0);
  EXPECT_EQ(ctl().usercode.userIDstatus, 254);
  EXPECT_EQ(ctl().usercode.usercodesize, 0);
}

TEST_F(SenderTest, SwitchAllGoesToEveryNodeAndMarksTheSmartSwitches) {
  for (uint16_t gid : {0x0102, 0x0103, 0x0104}) {
    DevInfoPtr d = AddDevice(gid, true);
    d->globalProductCode = gid == 0x0104 ? 0x01010101 : 0x0101FE12;
    GetBaseChannel(d)->switchAllMode = gid == 0x0103 ? 0 : 255;
  }
  ctl().switches.KVRDJ1[0x0195] = 1;
  Parked p = Run([this] { return SendZWaveSwitchAllONOFF(0, m_, G, 1); });
  EXPECT_EQ(p.bytes, Bytes({0x27, 0x04}));
  EXPECT_EQ(p.gid, 0xFF);
  EXPECT_EQ(ctl().switches.KVRDJ1[0x0102], 1);
  EXPECT_EQ(ctl().switches.KVRDJ1[0x0103], 0);
  EXPECT_EQ(ctl().switches.KVRDJ1[0x0104], 0);

  p = Run([this] { return SendZWaveSwitchAllONOFF(0, m_, G, 0); });
  EXPECT_EQ(p.bytes, Bytes({0x27, 0x05}));
  for (uint16_t gid = 258; gid <= 405; ++gid) EXPECT_EQ(ctl().switches.KVRDJ1[gid], 0) << gid;
}

TEST_F(SenderTest, ResetLocallyPausesTheCallerHalfASecond) {
  const auto before = clock_.now();
  const Parked p = RunAdvancing([&] { return Run([] { return SendZWaveResetLocally(0, G); }); });
  EXPECT_EQ(p.bytes, Bytes({0x5A, 0x01}));
  EXPECT_GE(clock_.now() - before, std::chrono::milliseconds(500));
}

TEST(Fillers, EncapsulationHeadersAndLengths) {
  CmdInfo cmd;
  ASSERT_EQ(FillZWaveSecurityCapsulation(0x0105, &cmd, 10), 1);
  EXPECT_EQ(cmd.data[0], 0x98);
  EXPECT_EQ(cmd.data[1], 0x81);
  EXPECT_EQ(cmd.length, 30);
  ASSERT_EQ(FillZWaveSecurityCapsulationNonceGet(0x0105, &cmd, 26), 1);
  EXPECT_EQ(cmd.data[1], 0xC1);
  EXPECT_EQ(cmd.length, 46);
  ASSERT_EQ(FillZWaveCRC16Encap(0x0105, &cmd, 3), 1);
  EXPECT_EQ(cmd.data[0], 0x56);
  EXPECT_EQ(cmd.data[1], 0x01);
  EXPECT_EQ(cmd.length, 7);
  EXPECT_EQ(cmd.gid, 0x0105);
  EXPECT_EQ(FillZWaveSecurityCapsulation(0x0105, &cmd, 109), 0);  // would not fit 128 bytes
  EXPECT_EQ(FillZWaveCRC16Encap(0x0105, &cmd, 125), 0);

  FillZWaveGetSecurityNonce(0x0105, &cmd);
  EXPECT_EQ(cmd.length, 2);
  EXPECT_EQ(cmd.data[1], 0x40);
  FillMeterGet(&cmd, 0x0105, 2);
  EXPECT_EQ(cmd.data[2], 0x10);
}

}  // namespace
