// Snapshots and uploads over libcurl (transfer.h); the RTSP recorder is in rtsp.cpp.
#include "util_ex/transfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "transfer_internal.h"
#include "util_ex/onvif.h"

namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

struct Sink {
  FILE* f;
  size_t written = 0;
  size_t cap;
  bool over = false;
};

size_t WriteCapped(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (s->written + len > s->cap) {
    s->over = true;
    return 0;
  }
  if (fwrite(data, 1, len, s->f) != len) return 0;
  s->written += len;
  return len;
}

void CurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int FetchFile(const http_req& r) {
  if (!onvif_url_is_http(r.url) || !r.file || !*r.file) return -1;
  CurlInit();
  util_ex_detail::TempFile tmp(r.file);
  if (!tmp.open()) return -1;
  std::unique_ptr<FILE, FileClose> f(fdopen(tmp.release_fd(), "wb"));
  if (!f) return -1;
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return -1;
  CURL* c = curl.get();
  Sink sink{f.get(), 0, r.max_bytes};
  curl_easy_setopt(c, CURLOPT_URL, r.url);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCapped);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_bytes));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, r.timeout_ms);
  if (r.user && *r.user) {
    curl_easy_setopt(c, CURLOPT_USERNAME, r.user);
    curl_easy_setopt(c, CURLOPT_PASSWORD, r.pass ? r.pass : "");
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const bool flushed = fflush(f.get()) == 0 && fsync(fileno(f.get())) == 0;
  f.reset();
  if (rc != CURLE_OK || status / 100 != 2 || sink.over || !flushed) return -1;
  return tmp.commit() ? 0 : -1;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

namespace util_ex_detail {

TempFile::TempFile(const std::string& final_path) : final_(final_path) {}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty() && !committed_) unlink(path_.c_str());
}

bool TempFile::open() {
  const size_t slash = final_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : final_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
  std::string tmpl = dir + "." + base + ".XXXXXX";
  fd_ = mkstemp(&tmpl[0]);
  if (fd_ < 0) return false;
  fchmod(fd_, 0644);
  path_ = tmpl;
  return true;
}

int TempFile::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool TempFile::commit() {
  if (fd_ >= 0) {
    if (fsync(fd_) != 0) return false;
    close(fd_);
    fd_ = -1;
  }
  if (rename(path_.c_str(), final_.c_str()) != 0) return false;
  committed_ = true;
  return true;
}

}  // namespace util_ex_detail

bool http_url_is_rtsp(const char* url) {
  if (!url || strncasecmp(url, "rtsp://", 7) != 0) return false;
  const char* rest = url + 7;
  if (!*rest || *rest == '/') return false;
  for (const char* p = url; *p; ++p)
    if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F) return false;
  return true;
}

int http_request(const http_req* r) {
  if (!r) return -1;
  switch (r->mode) {
    case HTTP_REQ_FILE:
      return FetchFile(*r);
    case HTTP_REQ_RTSP:
      return util_ex_detail::RecordRtsp(*r);
    default:
      return -1;
  }
}

uint16_t rtp_port_get() {
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<int> pick(20000 / 2, 60000 / 2);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(pick(gen) * 2);
    bool free = true;
    for (uint16_t p : {port, static_cast<uint16_t>(port + 1)}) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(p);
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      free = free && fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (fd >= 0) close(fd);
    }
    if (free) return port;
  }
  return 0;
}

int http_upload(const char* url, const char* file) {
  if (!onvif_url_is_http(url) || !file) return -1;
  CurlInit();
  std::unique_ptr<FILE, FileClose> f(fopen(file, "rb"));
  if (!f) return -1;
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return -1;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READDATA, f.get());
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  // A stalled server: under 1 KiB/s for 15 s ends the upload.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 15L);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return rc == CURLE_OK && status / 100 == 2 ? 0 : -1;
}
