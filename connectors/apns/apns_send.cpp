// apnsnotify's send path, one notification per process: token check, payload, credential lookup,
// connection, one frame, close.
#include "apns_send.h"

#include <openssl/ssl.h>

#include "apns_log.h"
#include "credential_table.h"
#include "dravon/paths.h"
#include "dravon/settings_file.h"
#include "ssl_connection.h"

namespace apns {

namespace {

constexpr const char* kSettingsFile = "/etc/apnsnotify.conf";

}  // namespace

ApnsSettings ApnsSettings::load() {
  const dravon::SettingsMap s = dravon::readSettingsFile(kSettingsFile);
  ApnsSettings out;
  out.gateway_host = dravon::settingText(s, "gateway_host", "");
  out.gateway_port = dravon::settingInt(s, "gateway_port", out.gateway_port, 1, 65535);
  out.ca_dir = dravon::settingText(s, "ca_dir", out.ca_dir);
  out.credentials_dir = dravon::settingText(s, "credentials_dir", push::kDefaultCredentialsDir);
  out.tls_min_version = tlsVersionFromText(dravon::settingText(s, "tls_min_version", "1.2"));
  if (out.tls_min_version == 0) out.tls_min_version = TLS1_2_VERSION;
  out.timeout = std::chrono::seconds(dravon::settingInt(s, "timeout_s", 30, 1, 3600));
  return out;
}

void pushMsg(ApnsPushParm parm, const ApnsSettings& settings) {
  APNS_LOG(3, "enter %s\n", __func__);
  const std::string token = parm.deviceTokenHex.value_or("");
  APNS_LOG(3, "parm->deviceTokenHex: %s\n", parm.deviceTokenHex ? token.c_str() : "(null)");
  if (!packDeviceToken(token)) {
    APNS_LOG(6, "Device Token is to short or to long. Length without spaces should be 64 chars...\n");
    return;
  }
  const ApnsPayload payload = pushPayload(parm.message.value_or(""));
  APNS_LOG(3, "Sending APN to Device with UDID: %s\n", token.c_str());
  send_remote_notification(parm.app_id.value_or(""), token, payload, settings);
  APNS_LOG(3, "leave %s\n", __func__);
}

int send_remote_notification(const std::string& app_id, const std::string& deviceTokenHex,
                             const ApnsPayload& payload, const ApnsSettings& settings) {
  APNS_LOG(3, "enter %s\n", __func__);
  const std::optional<PayloadText> text = buildPayloadText(payload);
  if (!text) {
    APNS_LOG(6, "payload does not fit in %zu bytes\n", kPayloadMax);
  } else {
    if (text->alertCut) APNS_LOG(4, "message cut to fit the %zu-byte payload\n", kPayloadMax);
    APNS_LOG(3, "payload->soundName: %s\n", payload.soundName ? payload.soundName->c_str() : "(null)");
    APNS_LOG(3, "Sending %s\n", text->text.c_str());
    send_payload(app_id, deviceTokenHex, text->text, text->text.size(), settings);
  }
  APNS_LOG(3, "leave %s\n", __func__);
  return 0;
}

int send_payload(const std::string& app_id, const std::string& deviceTokenHex, const std::string& payload,
                 size_t payloadLength, const ApnsSettings& settings) {
  APNS_LOG(3, "enter %s, APPLE_HOST: %s:%d, app_id: %s\n", __func__, settings.gateway_host.c_str(),
           settings.gateway_port, app_id.c_str());
  const push::ApnsCredentialRow* row = push::PushCredentialTable::findApns(app_id);
  if (!row) {
    APNS_LOG(6, "app_id error.\n");
    return 0;
  }
  std::unique_ptr<SslConnection> conn;
  {
    // The credentials live only while the connection is opened, and are wiped then.
    push::ApnsCredentials cred;
    std::string failed;
    if (!push::loadApnsCredentials(*row, settings.credentials_dir, cred, failed)) {
      APNS_LOG(6, "cannot read credential file %s\n", failed.c_str());
      return 0;
    }
    SslOpenOptions options;
    options.tls_min_version = settings.tls_min_version;
    options.timeout = settings.timeout;
    options.pass_phrase = &cred.passPhrase.value();
    const std::string ca_dir = dravon::root_path(settings.ca_dir);
    conn = ssl_open_with_cert_buff(settings.gateway_host.c_str(), settings.gateway_port, cred.cert.value().c_str(),
                                   static_cast<int>(cred.cert.value().size() + 1), cred.key.value().c_str(),
                                   static_cast<int>(cred.key.value().size() + 1), ca_dir.c_str(), options);
  }
  if (!conn) {
    APNS_LOG(6, "Could not allocate memory for SSL Connection");
    return 0;
  }
  int sent = 0;
  const std::optional<DeviceToken> token = packDeviceToken(deviceTokenHex);
  if (token && !payload.empty() && payloadLength > 0) {
    ApnsSimpleFrame frame{*token, payload.substr(0, payloadLength)};
    const std::vector<uint8_t> bytes = frame.bytes();
    sent = SSL_write(conn->ssl.get(), bytes.data(), static_cast<int>(bytes.size())) > 0 ? 1 : 0;
  }
  ssl_close(std::move(conn));
  APNS_LOG(3, "leave %s\n", __func__);
  return sent;
}

}  // namespace apns
