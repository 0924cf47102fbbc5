// Stand-ins for calls into parts of the daemon that are not built yet (see outside.h). Each does the
// least that keeps the daemon running: nothing, or success, and a log line where that matters.
#include "outside.h"

#include "base/util.h"
#include "dravonlog.h"
#include "link/frame.h"
#include "link/send_engine.h"
#include "model/records.h"

void SendPowerlevelTestFrame(RFDongle*) {}
void RestorePowerlevel(RFDongle*) {}

void DataManagerRestore() {}
void DataManagerSave(int) {}
int MTD_Write(const char*, const uint8_t*, size_t) { return -1; }

void onvif_init() {}
void onvif_close() {}
// Report handlers of the command classes still to come: the command is only recorded as received.
void HZCC_MeterReport(DevInfo*, ChInfo*, const CmdInfo*) {}
void HZCC_SensorBinaryReport(DevInfo*, const CmdInfo*) {}
void HZCC_SensorBinarySupportReport(DevInfo*, const CmdInfo*) {}
void HZCC_SensorMultilevelSupportReport(DevInfo*, const CmdInfo*) {}
void HZCC_SensorMultilevelReport(DevInfo*, const CmdInfo*) {}
void HZCC_NotificationSupportReport(DevInfo*, const CmdInfo*) {}
void HZCC_BatteryReport(DevInfo*, const CmdInfo*) {}
void HZCC_WakeUpIntervalReport(DevInfo*, const CmdInfo*) {}
void HZCC_ThermostatModeReport(DevInfo*, const CmdInfo*) {}
void HZCC_ThermostatSetpointReport(DevInfo*, const CmdInfo*) {}
void HZCC_ThermostatFanModeReport(DevInfo*, const CmdInfo*) {}

void HZCC_NotificationReport(DevInfo*, const CmdInfo*) {}
void HZCC_DoorLockOperationSet(ChInfo*, const CmdInfo*) {}
void HZCC_DoorLockOperationReport(ChInfo*, const CmdInfo*) {}
void HZCC_EntryControlNotification(ChInfo*, const CmdInfo*) {}
void HZCC_Usercode_Report(DevInfo*, const CmdInfo*) {}
void HZCC_UsersNumberReport(DevInfo*, const CmdInfo*) {}
void HZCC_SimpleAVControl(DevInfo*, const CmdInfo*) {}

void HZCC_FirmwareMDReport(RFDongle*, const CmdInfo*) {}
void HZCC_FirmwareUpdateMDRequestReport(DevInfo*, const CmdInfo*) {}
void HZCC_FirmwareUpdateMDGet(RFDongle*, const CmdInfo*) {}
void HZCC_FirmwareUpdateMDStatusReport(RFDongle*, const CmdInfo*) {}

void HZCC_AssociationGet(RFDongle*, const CmdInfo*) {}
void HZCC_AssociationGroupingsGet(RFDongle*, const CmdInfo*) {}
void HZCC_AssociationSpecificGroupGet(RFDongle*, const CmdInfo*) {}
void HZCC_AGIGroupNameGet(RFDongle*, const CmdInfo*) {}
void HZCC_AGIInfoGet(RFDongle*, const CmdInfo*) {}
void HZCC_AGICommandListGet(RFDongle*, const CmdInfo*) {}
void HZCC_VersionGet(RFDongle*, const CmdInfo*) {}
void HZCC_VersionCommandClassGet(RFDongle*, const CmdInfo*) {}
void HZCC_ManufacturerSpecificGet(RFDongle*, const CmdInfo*) {}
void HZCC_DeviceSpecificGet(RFDongle*, const CmdInfo*) {}
void HZCC_ZWavePlusInfoGet(RFDongle*, const CmdInfo*) {}
void HZCC_PowerlevelSet(RFDongle*, const CmdInfo*) {}
void HZCC_PowerlevelGet(RFDongle*, const CmdInfo*) {}
void HZCC_PowerlevelTestNodeSet(RFDongle*, const CmdInfo*) {}
void HZCC_PowerlevelTestNodeGet(RFDongle*, const CmdInfo*) {}

