// gcmnotify's send operation: one HTTPS POST of a JSON body to the GCM send endpoint, authorised by
// the app's server API key; the answer is only logged.
#pragma once

#include <jansson.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace gcm {

// etc/gcmnotify.conf under the root prefix.
struct GcmSettings {
  std::string send_url;                                  // gcmSendUrl
  std::string ca_file = "/cert/Equifax_Secure_CA.pem";  // board path
  std::string credentials_dir;                           // board path; default push::kDefaultCredentialsDir
  std::chrono::seconds timeout{30};                      // connect and whole transfer

  static GcmSettings load();
};

// The service's answer: `data` always ends with a NUL, `len` its length without it.
struct GcmResponse {
  std::string data;
  size_t len = 0;
};

// Empties the answer.
void init_response(GcmResponse* s);
// libcurl's write callback: appends size * nmemb bytes to the answer and returns that count.
size_t writefunc(void* ptr, size_t size, size_t nmemb, GcmResponse* s);

// The "data" object and the whole body. A text that is not valid UTF-8 is left out.
json_t* gcm_send_data(const char* sendMsg);
json_t* gcm_send_body(const char* devId, const char* sendMsg);

// Sends one message: 0, or -1 when the app identifier has no API key.
int gcmnotify(const char* app_id, const char* devId, const char* sendMsg, const GcmSettings& settings);

}  // namespace gcm
