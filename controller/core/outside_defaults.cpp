// Stand-ins for calls into parts of the daemon that are not built yet (see outside.h). Each does the
// least that keeps the daemon running: nothing, or success, and a log line where that matters.
#include "outside.h"

#include "base/util.h"
#include "dravonlog.h"
#include "link/frame.h"
#include "link/send_engine.h"
#include "model/records.h"

void InitDravonAES(RFDongle*) {}
void LoadNetworkKey(RFDongle*, int) {}
void NonceProcess(RFDongle*) {}
int EncryptDataInAes(RFDongle*, uint8_t, uint8_t, const uint8_t*, int, uint16_t, uint8_t, CmdInfo*) { return 0; }
void RemoveEncryptNonce(RFDongle*, uint8_t) {}
int SecurityMessageDecapsulate(RFDongle*, const ChInfo*, uint8_t sourceNode, const uint8_t*, size_t,
                               std::vector<uint8_t>*) {
  DRAVON_LOG(2, TAG_CORE, "S0 message from node %d dropped: no S0\n", sourceNode);
  return -1;
}

void DataManagerRestore() {}
void DataManagerSave(int) {}
int MTD_Write(const char*, const uint8_t*, size_t) { return -1; }

void onvif_init() {}
void onvif_close() {}
// Report handlers of the command classes still to come: the command is only recorded as received.
void HZCC_FirmwareMDReport(RFDongle*, const CmdInfo*) {}
void HZCC_FirmwareUpdateMDRequestReport(DevInfo*, const CmdInfo*) {}
void HZCC_FirmwareUpdateMDGet(RFDongle*, const CmdInfo*) {}
void HZCC_FirmwareUpdateMDStatusReport(RFDongle*, const CmdInfo*) {}

void HZCC_SecurityCommandsSupportedGet(RFDongle*, const CmdInfo*) {}
void HZCC_SecuritySupportReport(ChInfo*, const CmdInfo*) {}
void HZCC_SecurityNetworkKeySet(ChInfo*, const CmdInfo*) {}
void HZCC_SecurityNetworkKeyVerify(RFDongle*, const CmdInfo*) {}
void HZCC_SecuritySchemeInherit(ChInfo*, const CmdInfo*) {}
void HZCC_SecurityNonceGet(RFDongle*, const CmdInfo*) {}
void HZCC_SecurityNonceReport(DevInfo*, const CmdInfo*) {}
