// ONVIF requests of the support library: one SOAP 1.2 request over HTTP (libcurl) per call, with a
// WS-Security UsernameToken (PasswordDigest: Base64(SHA-1(nonce + created + password))) when a user
// is given. Only http and https addresses are fetched; redirects are not followed; answers are
// capped at kSoapMaxBytes; a dead camera costs at most the request's time-out.
#pragma once

#include <cstdint>
#include <string>

#include "util_ex/soap.h"

// Action numbers the callers use.
enum onvif_action : int {
  ONVIF_ACT_GetCapabilities = 1,
  ONVIF_ACT_GetHostname = 3,
  ONVIF_ACT_GetProfiles = 7,
  ONVIF_ACT_GetSnapshotUri = 8,
  ONVIF_ACT_GetStreamUri = 9,
};

struct onvif_request {
  int action = 0;                // onvif_action
  const char* prefix = nullptr;  // "tds" (device service) or "trt" (media service)
  const char* name = nullptr;    // the action's element name, as "GetProfiles"
  const char* url = nullptr;     // the service address
  uint32_t port = 0;             // not 0: the TCP port, whatever the address says
  const char* user = nullptr;    // none or empty: no UsernameToken
  const char* pass = nullptr;
  const char* profiletoken = nullptr;  // the two URI requests
  long connect_timeout_ms = 3000;
  long timeout_ms = 8000;
};

// Sends the request and returns the answer's Body element (the caller releases it with
// soap_element_delete, or holds it in a SoapPtr), or none: bad request, no or refused connection,
// time-out, an HTTP status other than 200 (a SOAP fault), or an answer that is not SOAP.
soap_element* onvif_GetCommon(const onvif_request* request);

// The request's SOAP envelope as it is sent; `nonce` (16 bytes) and `created` (UTC,
// "YYYY-MM-DDThh:mm:ssZ") make the UsernameToken. Empty for an unknown action.
std::string onvif_envelope(const onvif_request& request, const unsigned char nonce[16], const std::string& created);

// The PasswordDigest of WS-Security's UsernameToken: Base64(SHA-1(nonce + created + password)).
std::string onvif_password_digest(const unsigned char* nonce, size_t nonce_len, const std::string& created,
                                  const std::string& password);

// `url` without a user or password part (what goes into a log), control characters replaced.
std::string onvif_url_for_log(const char* url);

// Whether `url` is an http:// or https:// address with a host.
bool onvif_url_is_http(const char* url);
