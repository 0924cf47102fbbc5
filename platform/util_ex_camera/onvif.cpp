// ONVIF requests over libcurl (onvif.h): the SOAP 1.2 envelope with its UsernameToken, one POST,
// the answer parsed by soap_parse_body. Runs on the caller's thread and blocks it for at most the
// request's time-out; no state is shared between calls.
#include "util_ex/onvif.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr const char* kNsDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kNsMedia = "http://www.onvif.org/ver10/media/wsdl";

std::string XmlEscape(const char* s) {
  std::string out;
  for (; s && *s; ++s) {
    switch (*s) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *s;
    }
  }
  return out;
}

std::string Base64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(n));
  out.resize(len > 0 ? static_cast<size_t>(len) : 0);
  return out;
}

// The request's body element, or "" for an action this layer does not know.
std::string ActionBody(const onvif_request& r) {
  const std::string token = XmlEscape(r.profiletoken);
  switch (r.action) {
    case ONVIF_ACT_GetCapabilities:
      return "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>";
    case ONVIF_ACT_GetHostname:
      return "<tds:GetHostname/>";
    case ONVIF_ACT_GetProfiles:
      return "<trt:GetProfiles/>";
    case ONVIF_ACT_GetSnapshotUri:
      return "<trt:GetSnapshotUri><trt:ProfileToken>" + token + "</trt:ProfileToken></trt:GetSnapshotUri>";
    case ONVIF_ACT_GetStreamUri:
      return "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
             "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" +
             token + "</trt:ProfileToken></trt:GetStreamUri>";
    default:
      return "";
  }
}

std::string UtcNow() {
  const time_t now = time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Collects the answer; a write past the cap makes curl fail the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t len = size * n;
  if (out->size() + len > kSoapMaxBytes) return 0;
  out->append(data, len);
  return len;
}

}  // namespace

std::string onvif_password_digest(const unsigned char* nonce, size_t nonce_len, const std::string& created,
                                  const std::string& password) {
  std::string input(reinterpret_cast<const char*>(nonce), nonce_len);
  input += created;
  input += password;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  OPENSSL_cleanse(&input[0], input.size());
  return Base64(digest, sizeof digest);
}

std::string onvif_envelope(const onvif_request& r, const unsigned char nonce[16], const std::string& created) {
  const std::string body = ActionBody(r);
  if (body.empty()) return "";
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
      " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
      " xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
  if (r.user && *r.user) {
    x += "<s:Header><wsse:Security s:mustUnderstand=\"1\""
         " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
         " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
         "<wsse:UsernameToken><wsse:Username>" +
         XmlEscape(r.user) +
         "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
         onvif_password_digest(nonce, 16, created, r.pass ? r.pass : "") +
         "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
         Base64(nonce, 16) + "</wsse:Nonce><wsu:Created>" + created +
         "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
  }
  x += "<s:Body>" + body + "</s:Body></s:Envelope>";
  return x;
}

bool onvif_url_is_http(const char* url) {
  if (!url) return false;
  const char* rest = nullptr;
  if (strncasecmp(url, "http://", 7) == 0)
    rest = url + 7;
  else if (strncasecmp(url, "https://", 8) == 0)
    rest = url + 8;
  if (!rest || !*rest || *rest == '/') return false;
  for (const char* p = url; *p; ++p)
    if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F) return false;
  return true;
}

std::string onvif_url_for_log(const char* url) {
  std::string u = url ? url : "";
  const size_t scheme = u.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = u.find_first_of("/?#", authority);
  const size_t at = u.rfind('@', path == std::string::npos ? u.size() : path);
  if (at != std::string::npos && at >= authority) u.erase(authority, at + 1 - authority);
  for (char& c : u)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return u;
}

soap_element* onvif_GetCommon(const onvif_request* r) {
  if (!r || !onvif_url_is_http(r->url)) return nullptr;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  unsigned char nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return nullptr;
  std::string envelope = onvif_envelope(*r, nonce, UtcNow());
  if (envelope.empty()) return nullptr;

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return nullptr;
  const std::string action = std::string(strcmp(r->prefix ? r->prefix : "", "trt") == 0 ? kNsMedia : kNsDevice) +
                             "/" + (r->name ? r->name : "");
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(
      nullptr, ("Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"").c_str()));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  std::string answer;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, r->url);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, envelope.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, r->connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, r->timeout_ms);
  if (r->port > 0 && r->port < 65536) curl_easy_setopt(c, CURLOPT_PORT, static_cast<long>(r->port));
  const CURLcode rc = curl_easy_perform(c);
  OPENSSL_cleanse(&envelope[0], envelope.size());
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200) return nullptr;
  return soap_parse_body(answer.data(), answer.size());
}
