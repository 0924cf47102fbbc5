// gcmnotify's send operation on libcurl and jansson. Log lines carry the tag "GCM"; the API key and
// the authorisation header never reach the log.
#include "gcm_send.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "credential_table.h"
#include "dravon/paths.h"
#include "gcm_log.h"
#include "dravon/settings_file.h"

namespace gcm {

namespace {

constexpr const char* kSettingsFile = "/etc/gcmnotify.conf";

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// The list holds the authorisation header: every entry is wiped before it is freed.
struct SlistFree {
  void operator()(curl_slist* l) const {
    for (curl_slist* e = l; e; e = e->next)
      if (e->data) explicit_bzero(e->data, std::strlen(e->data));
    curl_slist_free_all(l);
  }
};
struct JsonFree {
  void operator()(json_t* j) const { json_decref(j); }
};
struct TextFree {
  void operator()(char* t) const { std::free(t); }
};

}  // namespace

GcmSettings GcmSettings::load() {
  const dravon::SettingsMap s = dravon::readSettingsFile(kSettingsFile);
  GcmSettings out;
  out.send_url = dravon::settingText(s, "send_url", "");
  out.ca_file = dravon::settingText(s, "ca_file", out.ca_file);
  out.credentials_dir = dravon::settingText(s, "credentials_dir", push::kDefaultCredentialsDir);
  out.timeout = std::chrono::seconds(dravon::settingInt(s, "timeout_s", 30, 1, 3600));
  return out;
}

void init_response(GcmResponse* s) {
  try {
    s->data.clear();
    s->data.reserve(1);
    s->len = 0;
  } catch (const std::bad_alloc&) {
    std::fputs("calloc() failed\n", stderr);
    std::exit(EXIT_FAILURE);
  }
}

size_t writefunc(void* ptr, size_t size, size_t nmemb, GcmResponse* s) {
  const size_t n = size * nmemb;
  try {
    s->data.append(static_cast<const char*>(ptr), n);
  } catch (const std::exception&) {
    GCM_LOG(6, "realloc() failed\n");
    std::exit(EXIT_FAILURE);
  }
  s->len += n;
  return n;
}

json_t* gcm_send_data(const char* sendMsg) {
  json_t* data = json_object();
  json_object_set_new(data, "type", json_integer(0));
  json_object_set_new(data, "message", json_string(sendMsg));  // refused (NULL) when not UTF-8
  json_object_set_new(data, "payload", json_array());
  return data;
}

json_t* gcm_send_body(const char* devId, const char* sendMsg) {
  json_t* body = json_object();
  json_t* ids = json_array();
  json_array_append_new(ids, json_string(devId));
  json_object_set_new(body, "registration_ids", ids);
  json_object_set_new(body, "data", gcm_send_data(sendMsg));
  return body;
}

int gcmnotify(const char* app_id, const char* devId, const char* sendMsg, const GcmSettings& settings) {
  GCM_LOG(3, "enter %s, app_id: %s, devId: %s, sendMsg: %s\n", __func__, app_id, devId, sendMsg);
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (curl) {
    GcmResponse s;
    init_response(&s);
    const std::string dev(devId), msg(sendMsg);
    const push::GcmCredentialRow* row = push::PushCredentialTable::findGcm(app_id);
    if (!row) {
      GCM_LOG(6, "app_id: %s not found.\n", app_id);
      return -1;
    }
    push::SecretText authHeader;
    {
      push::SecretText apiKey;
      std::string failed;
      if (!push::loadGcmKey(*row, settings.credentials_dir, apiKey, failed)) {
        GCM_LOG(6, "cannot read credential file %s\n", failed.c_str());
        return -1;
      }
      authHeader.value() = "Authorization: key=" + apiKey.value();
    }
    std::unique_ptr<json_t, JsonFree> body(gcm_send_body(dev.c_str(), msg.c_str()));
    std::unique_ptr<char, TextFree> jsonStr(json_dumps(body.get(), JSON_COMPACT));
    GCM_LOG(3, "jsonStr: %s\n", jsonStr ? jsonStr.get() : "");

    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::unique_ptr<curl_slist, SlistFree> headerList(headers);
    if (headers && curl_slist_append(headers, authHeader.value().c_str())) {
      const std::string caFile = dravon::root_path(settings.ca_file);
      CURL* h = curl.get();
      curl_easy_setopt(h, CURLOPT_URL, settings.send_url.c_str());
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_1));  // a minimum
      curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
      curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writefunc);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, jsonStr ? jsonStr.get() : "");
      // A dead service ends the run instead of holding the automation daemon's push queue.
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.timeout.count()));
      curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(settings.timeout.count()));
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

      const CURLcode res = curl_easy_perform(h);
      GCM_LOG(3, "s.len: %d, %s, res: %d\n", static_cast<int>(s.len), s.data.c_str(), static_cast<int>(res));
      GCM_LOG(3, "curl_easy_strerror: %s\n", curl_easy_strerror(res));
      GCM_LOG(3, "--------- curl get end ---------\n");
    }
    ERR_clear_error();
  }
  GCM_LOG(3, "leave %s\n", __func__);
  return 0;
}

}  // namespace gcm
