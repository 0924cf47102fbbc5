// Messages of the command API's response codes (the daemon's event-code table replaces this).
#include "event_codes_pending.h"

const char* GetEventCodeMessage(unsigned code) {
  switch (code) {
    case 100: return "OK";
    case 101: return "Unknown Command";
    case 102: return "Invalid UID";
    case 103: return "Timeout";
    case 104: return "RF Busy";
    case 105: return "Internal Error";
    case 1034: return "READ_EXTNVM_SUCCESS";
    case 1035: return "READ_EXTNVM_FAIL";
    case 1036: return "WRITE_EXTNVM_SUCCESS";
    case 1037: return "WRITE_EXTNVM_FAIL";
    default: return "Unknown";
  }
}
