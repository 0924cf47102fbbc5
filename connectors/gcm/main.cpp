// gcmnotify: sends one push message to one Android device through the GCM HTTPS endpoint, then
// ends. The automation daemon runs it once per registered Android phone:
//   gcmnotify APP_ID REGISTRATION_ID MESSAGE
#include <curl/curl.h>
#include <signal.h>

#include "gcm_log.h"
#include "gcm_send.h"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 4) {
    GCM_LOG(6, "argc number error.\n");
    return 0;
  }
  GCM_LOG(3, "argvs: %s %s %s\n", argv[1], argv[2], argv[3]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  gcm::gcmnotify(argv[1], argv[2], argv[3], gcm::GcmSettings::load());
  curl_global_cleanup();
  return 0;
}
