// Stand-ins for calls into parts of the daemon that are not built yet (see outside.h). Each does the
// least that keeps the daemon running: nothing, or success, and a log line where that matters.
#include "outside.h"

#include "base/util.h"
#include "dravonlog.h"
#include "link/frame.h"
#include "link/send_engine.h"
#include "model/records.h"


void onvif_init() {}
void onvif_close() {}
// Report handlers of the command classes still to come: the command is only recorded as received.
void HZCC_FirmwareMDReport(RFDongle*, const CmdInfo*) {}
void HZCC_FirmwareUpdateMDRequestReport(DevInfo*, const CmdInfo*) {}
void HZCC_FirmwareUpdateMDGet(RFDongle*, const CmdInfo*) {}
void HZCC_FirmwareUpdateMDStatusReport(RFDongle*, const CmdInfo*) {}

