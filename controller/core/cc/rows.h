// The rows each command-class file contributes to the one dispatch table (cc/dispatch.cpp joins
// them). A new class adds its file's function here and to the dispatch's list.
#pragma once

#include "cc/cc.h"

CcRowList BasicRows();  // with Hail
CcRowList SwitchBinaryRows();
CcRowList SwitchMultilevelRows();
CcRowList SwitchAllRows();
CcRowList SensorRows();  // Binary and Multilevel Sensor
CcRowList MeterRows();
CcRowList SwitchColorRows();
CcRowList ThermostatRows();  // Mode, Setpoint, Fan Mode
CcRowList CentralSceneRows();
CcRowList ZWavePlusInfoRows();
CcRowList MultiChannelRows();
CcRowList DoorLockRows();  // with Entry Control
CcRowList UserCodeRows();
CcRowList ConfigurationRows();
CcRowList NotificationRows();
CcRowList ManufacturerSpecificRows();
CcRowList PowerlevelRows();
CcRowList FirmwareUpdateRows();
CcRowList BatteryRows();
CcRowList WakeUpRows();
CcRowList AssociationRows();  // Association, Multi Channel Association, Association Group Info
CcRowList VersionRows();
CcRowList SimpleAvControlRows();
CcRowList SecurityRows();
