// apnsnotify's send path: the arguments (ApnsPushParm), the notification built from them (pushMsg),
// its payload text (send_remote_notification) and the one frame written to the gateway with the
// app's credentials (send_payload).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "apns_payload.h"

namespace apns {

// etc/apnsnotify.conf under the root prefix.
struct ApnsSettings {
  std::string gateway_host;                         // apnsGatewayHost
  int gateway_port = 2195;
  std::string ca_dir = "/mnt/DravonData/iosCert/";  // hashed CA folder (board path)
  std::string credentials_dir;                      // board path; default push::kDefaultCredentialsDir
  int tls_min_version = 0;                          // OpenSSL's version number; default TLS 1.2
  std::chrono::seconds timeout{30};

  static ApnsSettings load();
};

// The arguments of one run, each one present or not.
struct ApnsPushParm {
  std::optional<std::string> app_id;
  std::optional<std::string> deviceTokenHex;
  std::optional<std::string> uuid;
  std::optional<std::string> message;
};

// Checks the token, builds the notification and sends it; consumes the arguments.
void pushMsg(ApnsPushParm parm, const ApnsSettings& settings);

// Builds the payload text of `payload` and sends it. Returns 0.
int send_remote_notification(const std::string& app_id, const std::string& deviceTokenHex,
                             const ApnsPayload& payload, const ApnsSettings& settings);

// Looks up the app's credentials, connects and writes the frame: 1 when it was written, else 0.
int send_payload(const std::string& app_id, const std::string& deviceTokenHex, const std::string& payload,
                 size_t payloadLength, const ApnsSettings& settings);

}  // namespace apns
