// apnsnotify: sends one push notification to one iOS device through the APNs binary interface,
// then ends. The automation daemon runs it once per registered iPhone:
//   apnsnotify APP_ID TOKEN_HEX UUID MESSAGE    or    apnsnotify APP_ID TOKEN_HEX MESSAGE
#include <signal.h>

#include <new>

#include "apns_log.h"
#include "apns_send.h"

int main(int argc, char** argv) {
  // A gateway that drops the connection must not kill the process in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);
  APNS_LOG(3, "enter %s\n", __func__);
  if (argc != 4 && argc != 5) {
    APNS_LOG(6, "argc number error: %d, usage: apnsnotify app_id deviceTokenHex [uuid] message\n", argc - 1);
    return 1;
  }
  APNS_LOG(3, "app_id %s\n", argv[1]);
  try {
    apns::ApnsPushParm parm;
    parm.app_id = argv[1];
    parm.deviceTokenHex = argv[2];
    if (argc == 5) parm.uuid = argv[3];
    parm.message = argv[argc - 1];
    apns::pushMsg(std::move(parm), apns::ApnsSettings::load());
  } catch (const std::bad_alloc&) {
    APNS_LOG(6, "calloc fail\n");
    return 0;
  }
  APNS_LOG(3, "leave %s\n", __func__);
  return 1;
}
