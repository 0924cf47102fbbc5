// Report keywords: the device lists.
#include "json_commands.h"
#include "json_views.h"

// uid 0: every device of every present module; else the devices of the uid.
int cmdGetDevice(JsonRequest& req) {
  if (req.uid == 0)
    WriteReportAllDevices(req.reply);
  else
    WriteReportDevice(req.reply, req.gid);
  return EVENT_OK;
}

int cmdGetAllDevice(JsonRequest& req) {
  WriteReportAllDevices(req.reply);
  return EVENT_OK;
}
