// Stand-ins for calls into parts of the daemon that are not built yet (see outside.h). Each does the
// least that keeps the daemon running: nothing, or success, and a log line where that matters.
#include "outside.h"

#include "dravonlog.h"
#include "frame.h"
#include "records.h"
#include "send_engine.h"
#include "util.h"

// Until the command-class handlers exist, an application command is only recorded, so that a send
// waiting for a node's report still completes.
void HandleZWaveAppCmd(RFDongle* module, UartPacket* packet) {
  if (!module || !packet || packet->frame.size() < 9) return;
  const uint8_t* f = packet->frame.data();
  AddZWReceivedCmd(module, GetGlobalDeviceID(module->id, f[5]), f[7], f[8]);
}

void ZWaveAddNewNodeProcess(RFDongle*, uint16_t gid, int) {
  DRAVON_LOG(3, TAG_CORE, "interview not available, gid:%d\n", gid);
}
void SendQueryDeviceGroup(RFDongle*, uint16_t, int) {}
void SendDeviceGroupAddNode(RFDongle*, uint16_t, uint8_t, uint8_t, int) {}
int SendQueryDeviceBasicandMeter(RFDongle*, uint16_t, int) { return 1; }

void InitDravonAES(RFDongle*) {}
void LoadNetworkKey(RFDongle*, int) {}
void NonceProcess(RFDongle*) {}
int EncryptDataInAes(RFDongle*, uint8_t, uint8_t, const uint8_t*, int, uint16_t, uint8_t, CmdInfo*) { return 0; }
void RemoveEncryptNonce(RFDongle*, uint8_t) {}

void SendPowerlevelTestFrame(RFDongle*) {}
void RestorePowerlevel(RFDongle*) {}

void DataManagerRestore() {}
void DataManagerSave() {}
int MTD_Write(const char*, const uint8_t*, size_t) { return -1; }

void onvif_init() {}
void onvif_close() {}
