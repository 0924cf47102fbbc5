// IP cameras: the discovered list fed by the WS-Discovery callbacks (receive thread of the support
// library) and read by "wslist" (listener thread), serialised by wsListLock; include and exclude of
// camera devices on the camera module (listener thread, blocking for the ONVIF requests). Passwords
// never reach the log, and logged addresses lose their user and password part.
#include "onvif.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/settings.h"
#include "base/util.h"
#include "console_trace.h"
#include "db/data_manager.h"
#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "dravonlog.h"
#include "link/send_engine.h"
#include "model/event_codes.h"
#include "safe_text.h"
#include "util_ex/onvif.h"

namespace {

constexpr const char* kTag = "onvif";
constexpr int kModuleCamera = 11;
constexpr uint8_t kCameraFuncType = 47;
// The support library's debug level from which every camera log line is echoed on the console.
constexpr int dbg_more = 5;

// The WS-Discovery handle and the discovered list. The handle is set and cleared by start-up and
// shut-down (main thread); the list is guarded by wsListLock wherever it is touched.
struct CameraState {
  std::mutex handleLock;
  wsdiscovery* handle = nullptr;
  std::mutex wsListLock;
  clist wsList;
};
CameraState& cams() {
  static CameraState* s = new CameraState;  // never destroyed: the receive thread may outlive main
  return *s;
}

void Log(int level, const char* func, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Log(int level, const char* func, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  dravon_log_write(level, func, 0, kTag, "%s", text);
  ConsoleTrace(dbg_more, func, 0, "%s", text);
}
#define ONVIF_LOG(level, ...) Log((level), __func__, __VA_ARGS__)

// Copies `text` into a field of `size` bytes, cut to size - 1 characters and NUL-terminated.
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
  memset(field, 0, N);
  if (text) strncpy(field, text, N - 1);
}

// A camera-given address kept only when it is http or https.
template <size_t N>
void CopyAddress(char (&field)[N], const char* url) {
  if (onvif_url_is_http(url))
    CopyField(field, url);
  else
    memset(field, 0, N);
}

// Clears a password copy before its memory is released.
void WipeText(char* p, size_t n) {
  volatile char* v = p;
  while (n--) *v++ = 0;
}

// An address for the log: without its user and password part, control characters replaced.
std::string ForLog(const char* url) { return onvif_url_for_log(url); }
// A camera-given text for the log, control characters replaced.
std::string ForLog(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

const char* TextOf(soap_element* from, const char* name) {
  return soap_element_text(soap_element_fetch(from, nullptr, name, nullptr, nullptr), nullptr);
}

void LogSender(const wsd_context* ctx, const char* func) {
  if (!ctx || ctx->addr == 0) return;
  char ip[INET_ADDRSTRLEN] = "";
  struct in_addr a {ctx->addr};
  inet_ntop(AF_INET, &a, ip, sizeof ip);
  Log(3, func, "[%s:%d]\n", ip, ntohs(ctx->port));
}

int wsd_ProbeMatches_cb(wsd_context* ctx) {
  LogSender(ctx, __func__);
  if (ctx && ctx->body) ws_device_add(ctx->body);
  return 0;
}

int wsd_Probe_cb(wsd_context* ctx) {
  LogSender(ctx, __func__);
  ONVIF_LOG(3, "Non-implement !!!");
  return 0;
}

int wsd_Hello_cb(wsd_context* ctx) {
  LogSender(ctx, __func__);
  if (ctx && ctx->body) ws_device_add(ctx->body);
  return 0;
}

int wsd_Others_cb(wsd_context* ctx) {
  LogSender(ctx, __func__);
  if (dbg_lvl_get() < 4) {
    ONVIF_LOG(3, "Non-implement !!!");
  } else if (ctx && ctx->body) {
    ONVIF_LOG(2, "(%s)\n", ForLog(soap_element_2string(ctx->body)).c_str());
  }
  return 0;
}

int wsd_Linked_cb(wsd_context* ctx) {
  const int r = chainX_linked_check(ctx);
  if (r != 0) return r;
  return wsdiscovery_sender(ctx->handle, WSD_SEND_PROBE);
}

void ws_entry_free_cb(clist_item*) {}

// Response event for the module's node 0: the include failed.
void IncludeFailed(RFDongle* m) {
  DongleAddResponseMsg(m, EVENT_INTERNAL_ERROR, GetGlobalDeviceID(m->id, 0), 0, 0, nullptr);
}

soap_element* Request(const OnvifConnection* c, int action, const char* prefix, const char* name, const char* url,
                      bool withPort) {
  onvif_request r;
  r.action = action;
  r.prefix = prefix;
  r.name = name;
  r.url = url;
  r.port = withPort ? c->port : 0;
  // Without a user the camera is asked anonymously.
  if (c->user[0]) r.user = c->user;
  if (c->pass[0]) r.pass = c->pass;
  return onvif_GetCommon(&r);
}

}  // namespace

wsdiscovery* onvif_init() {
  CameraState& s = cams();
  std::lock_guard<std::mutex> g(s.handleLock);
  if (s.handle) return s.handle;
  {
    std::lock_guard<std::mutex> l(s.wsListLock);
    clist_init(&s.wsList);
  }
  wsdiscovery* h = wsdiscovery_init(SdkSettings::get().discoveryInterfaces);
  if (!h) {
    ONVIF_LOG(6, "wsdiscovery_init fail !!! (%s)\n", strerror(errno));
    return nullptr;
  }
  wsdiscovery_probematches_register(h, wsd_ProbeMatches_cb);
  wsdiscovery_probe_register(h, wsd_Probe_cb);
  wsdiscovery_hello_register(h, wsd_Hello_cb);
  wsdiscovery_others_register(h, wsd_Others_cb);
  wsdiscovery_linked_register(h, wsd_Linked_cb);
  s.handle = h;
  ONVIF_LOG(3, "wsdiscovery started\n");
  return h;
}

void onvif_close() {
  CameraState& s = cams();
  std::lock_guard<std::mutex> g(s.handleLock);
  if (s.handle) {
    wsdiscovery_stop(s.handle);
    wsdiscovery_close(s.handle);
    s.handle = nullptr;
  }
  std::lock_guard<std::mutex> l(s.wsListLock);
  clist_free_ex(&s.wsList, ws_entry_free_cb);
}

void ws_device_add(soap_element* body) {
  const char* types = TextOf(body, "Types");
  const char* scopes = TextOf(body, "Scopes");
  const char* xaddrs = TextOf(body, "XAddrs");
  const char* version = TextOf(body, "MetadataVersion");
  if (!xaddrs) {
    ONVIF_LOG(2, "XAddrs is NULL !!!\n");
    return;
  }
  ONVIF_LOG(2, "(XAddrs: %s)\n", ForLog(xaddrs).c_str());
  if (!onvif_url_is_http(xaddrs)) return;  // its first address must be http or https
  auto e = std::make_unique<ws_entry>();
  e->kind = scopes && strstr(scopes, "onvif") ? kWsKindOnvif : kWsKindOther;
  CopyField(e->url, xaddrs);
  CopyField(e->types, types);
  CopyField(e->version, version);
  CameraState& s = cams();
  std::lock_guard<std::mutex> g(s.wsListLock);
  for (clist_item* i = clist_head(&s.wsList); i; i = clist_item_next(i))
    if (strcmp(static_cast<ws_entry*>(i)->url, e->url) == 0) return;
  if (s.wsList.count >= kWsListCap) {
    ONVIF_LOG(4, "list full, dropped (XAddrs: %s)\n", ForLog(xaddrs).c_str());
    return;
  }
  clist_add(&s.wsList, std::move(e));
}

void ws_devices_refresh() {
  CameraState& s = cams();
  {
    std::lock_guard<std::mutex> l(s.wsListLock);
    clist_free_ex(&s.wsList, ws_entry_free_cb);
    clist_init(&s.wsList);
  }
  std::lock_guard<std::mutex> g(s.handleLock);
  if (s.handle) wsdiscovery_sender(s.handle, WSD_SEND_PROBE);
}

json_t* ws_entry_2json(json_t* reply, int mask) {
  json_t* array = json_array();
  CameraState& s = cams();
  {
    std::lock_guard<std::mutex> g(s.wsListLock);
    for (clist_item* i = clist_head(&s.wsList); i; i = clist_item_next(i)) {
      const auto* e = static_cast<const ws_entry*>(i);
      if (mask != 0 && (e->kind & static_cast<uint32_t>(mask)) == 0) continue;
      ONVIF_LOG(3, "(types: %s, url: %s, version: %s)\n", ForLog(std::string(e->types)).c_str(),
                ForLog(e->url).c_str(), ForLog(std::string(e->version)).c_str());
      json_t* o = json_object();
      json_object_set_new(o, "url", json_string(ValidUtf8(e->url, sizeof e->url).c_str()));
      json_object_set_new(o, "type", json_string(ValidUtf8(e->types, sizeof e->types).c_str()));
      json_object_set_new(o, "version", json_string(ValidUtf8(e->version, sizeof e->version).c_str()));
      json_array_append_new(array, o);
    }
  }
  if (reply) json_object_set_new(reply, "device", array);
  return array;
}

void ws_entry_print_ex() {
  CameraState& s = cams();
  std::lock_guard<std::mutex> g(s.wsListLock);
  for (clist_item* i = clist_head(&s.wsList); i; i = clist_item_next(i)) {
    const auto* e = static_cast<const ws_entry*>(i);
    ONVIF_LOG(4, "(types: %s, version: %s, url: %s)\n", ForLog(std::string(e->types)).c_str(),
              ForLog(std::string(e->version)).c_str(), ForLog(e->url).c_str());
  }
}

void OnvifTakeCapabilities(soap_element* body, OnvifConnection* c) {
  soap_element* device = soap_element_fetch(body, nullptr, "Device", nullptr, nullptr);
  soap_element* media = soap_element_fetch(body, nullptr, "Media", nullptr, nullptr);
  CopyAddress(c->deviceUri, TextOf(device, "XAddr"));
  CopyAddress(c->mediaUri, TextOf(media, "XAddr"));
}

int OnvifTakeHostname(soap_element* body, std::string* name) {
  const char* text = TextOf(body, "Name");
  if (!text) return -1;
  *name = text;
  return 0;
}

void OnvifTakeProfiles(soap_element* body, OnvifConnection* c) {
  soap_element* profile = soap_element_fetch(body, nullptr, "Profiles", nullptr, nullptr);
  CopyField(c->profileToken, soap_element_attr(profile, "token"));
}

int onvif_act_GetCapabilities(OnvifConnection* c) {
  if (!c) return -1;
  ONVIF_LOG(3, "(netinfo->url: %s)\n", ForLog(c->url).c_str());
  SoapPtr body(Request(c, ONVIF_ACT_GetCapabilities, "tds", "GetCapabilities", c->url, true));
  if (!body) {
    ONVIF_LOG(6, "response_node is NULL !!!\n");
    return -1;
  }
  OnvifTakeCapabilities(body.get(), c);
  ONVIF_LOG(3, "(DeviceXAddr: %s)\n", ForLog(c->deviceUri).c_str());
  ONVIF_LOG(3, "(MediaXAddr: %s)\n", ForLog(c->mediaUri).c_str());
  return 0;
}

int onvif_act_GetHostname(OnvifConnection* c, std::string* name) {
  if (!c || !name) return -1;
  SoapPtr body(Request(c, ONVIF_ACT_GetHostname, "tds", "GetHostname", c->deviceUri, false));
  if (!body) {
    ONVIF_LOG(6, "response_node is NULL !!!\n");
    return -1;
  }
  if (OnvifTakeHostname(body.get(), name) != 0) return -1;
  ONVIF_LOG(3, "(Name: %s)\n", ForLog(*name).c_str());
  return 0;
}

int onvif_act_GetProfiles(OnvifConnection* c) {
  if (!c) return -1;
  SoapPtr body(Request(c, ONVIF_ACT_GetProfiles, "trt", "GetProfiles", c->mediaUri, false));
  if (!body) {
    ONVIF_LOG(6, "response_node is NULL !!!\n");
    return -1;
  }
  OnvifTakeProfiles(body.get(), c);
  ONVIF_LOG(3, "(profiletoken: %s)\n", ForLog(std::string(c->profileToken)).c_str());
  return 0;
}

DevInfoPtr GetDeviceWithUrl(RFDongle* m, const char* url) {
  if (!m || !url) return nullptr;
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  for (int node = 1; node <= 232; ++node) {
    DevInfoPtr d = GetDeviceFromDongle(m, GetGlobalDeviceID(m->id, static_cast<uint8_t>(node)));
    if (d && d->camera && strncmp(d->camera->url, url, sizeof d->camera->url) == 0) return d;
  }
  return nullptr;
}

std::string OnvifServiceUrl(const char* ip, int32_t port) {
  if (!ip) return "";
  char buf[256];
  if (port < 1)
    snprintf(buf, sizeof buf, "http://%s/onvif/device_service", ip);
  else
    snprintf(buf, sizeof buf, "http://%s:%d/onvif/device_service", ip, port);
  return buf;
}

int onvif_cmd_include(RFDongle* m, const char* url, const char* user, const char* password) {
  if (!m || m->type != kModuleCamera) return EVENT_OK;
  ONVIF_LOG(4, "(url: %s)\n", ForLog(url).c_str());
  if (!url) {
    IncludeFailed(m);
    ONVIF_LOG(6, "uri is NULL !!!\n");
    return EVENT_INTERNAL_ERROR;
  }
  // The new record is built aside: a known camera keeps its device and record unless every request
  // succeeds. An address that does not fit its field would be another address: refused.
  auto conn = std::make_unique<OnvifConnection>();
  if (strlen(url) >= sizeof conn->url) {
    IncludeFailed(m);
    ONVIF_LOG(6, "url too long !!!\n");
    return EVENT_INTERNAL_ERROR;
  }
  CopyField(conn->url, url);
  conn->port = 0;
  if (user) CopyField(conn->user, user);
  if (password) CopyField(conn->pass, password);
  std::string hostname;
  const bool answered = onvif_act_GetCapabilities(conn.get()) == 0 &&
                        onvif_act_GetHostname(conn.get(), &hostname) == 0 && onvif_act_GetProfiles(conn.get()) == 0;
  if (!answered) {
    IncludeFailed(m);
    ONVIF_LOG(6, "pConnection is NULL !!!\n");
    return EVENT_INTERNAL_ERROR;
  }
  DevInfoPtr dev = GetDeviceWithUrl(m, conn->url);
  const bool known = dev != nullptr;
  if (known) {
    ONVIF_LOG(3, "Found !!! (gid: %d)\n", dev->gid);
  } else {
    dev = CreateNewDevice_ex(m);
    if (!dev) {
      IncludeFailed(m);
      ONVIF_LOG(6, "pDevice is NULL !!!\n");
      return EVENT_INTERNAL_ERROR;
    }
  }
  ChInfoPtr base = GetBaseChannel(dev);
  if (!base) {
    if (!known) RemoveDeviceFromDongle(m, dev->gid);
    IncludeFailed(m);
    ONVIF_LOG(6, "pBaseChannel is NULL !!!\n");
    return EVENT_INTERNAL_ERROR;
  }
  conn->serviceState = 2;
  conn->serviceFlag = 1;
  {
    // The database save reads the records under the same lock.
    std::lock_guard<std::recursive_mutex> g(m->devicesLock);
    dev->battery = 255;
    base->functype = kCameraFuncType;
    base->controlType = kCameraFuncType;
    base->lastBeatTime = static_cast<uint32_t>(WallSeconds());
    CopyField(base->name, hostname.c_str());
    dev->camera = std::move(conn);
  }
  DataManagerSave(0);
  DongleAddResponseMsg(m, EVENT_DEVICE_ADDED, dev->gid, 0, 0, nullptr);
  ONVIF_LOG(3, "onvif_cmd_include (pDevice->gid: %d)\n", dev->gid);
  return EVENT_OK;
}

int onvif_cmd_exclude(RFDongle* m, uint16_t uid) {
  if (!RemoveDeviceFromDongle(m, uid)) {
    ONVIF_LOG(6, "RemoveDeviceFromDongle error !!! (uid: %d)\n", uid);
    return EVENT_INTERNAL_ERROR;
  }
  DataManagerSave(0);
  DongleAddResponseMsg(m, EVENT_DEVICE_REMOVED, uid, 0, 0, nullptr);
  ONVIF_LOG(3, "JVAL_CONTROL_CMD_EXCLUDE (uid: %d)\n", uid);
  return EVENT_OK;
}

// Snapshots and clips. Files are written whole or not at all: transfers land in a temporary file
// renamed into place, copies likewise; folders are made in the process. Each clip runs on a
// detached thread that owns its task and records into a name of its own, so overlapping clips of
// one camera never share a file while it is written, and each uploads its own recording.
namespace {

std::mutex seamLock;
ClipRecorder& clipRecorder() {
  static ClipRecorder* r = new ClipRecorder;
  return *r;
}
ClipDoneHook& clipDoneHook() {
  static ClipDoneHook* h = new ClipDoneHook;
  return *h;
}
std::atomic<unsigned> clipSerial{0};

std::string Board(const std::string& path) { return dravon::root_path(path); }

// A copy of `from` at `to`: a temporary file beside `to`, synced and renamed over it.
bool CopyFileAtomic(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string tmp = to + ".XXXXXX";
  const size_t slash = to.rfind('/');
  if (slash != std::string::npos) tmp = to.substr(0, slash + 1) + "." + to.substr(slash + 1) + ".XXXXXX";
  const int out = mkstemp(&tmp[0]);
  if (out < 0) {
    close(in);
    return false;
  }
  fchmod(out, 0644);
  bool ok = true;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n && ok;) {
      const ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else off += w;
    }
    if (!ok) break;
  }
  close(in);
  ok = ok && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && rename(tmp.c_str(), to.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

std::string CardFolder(uint16_t gid) { return Board("/media/mmcblk0p1/DICM/" + std::to_string(gid)); }

int Upload(uint16_t gid, const std::string& file, const std::string& url) {
  if (http_upload(url.c_str(), file.c_str()) != 0) return -1;
  ONVIF_LOG(3, "http_upload ok !!! (uid:%d.%d, %s -> %s)\n", gid, 0, file.c_str(), ForLog(url.c_str()).c_str());
  return 0;
}

int RecordClip(const http_req& r) {
  ClipRecorder recorder;
  {
    std::lock_guard<std::mutex> g(seamLock);
    recorder = clipRecorder();
  }
  return recorder ? recorder(r) : http_request(&r);
}

// The camera record of `gid` on `m`, copied under the module's lock; false without device, base
// channel or record.
bool CameraRecord(RFDongle* m, uint16_t gid, OnvifConnection* out) {
  if (!m) return false;
  std::lock_guard<std::recursive_mutex> g(m->devicesLock);
  DevInfoPtr d = GetDeviceFromDongle(m, gid);
  if (!d || !GetBaseChannel(d) || !d->camera) return false;
  *out = *d->camera;
  return true;
}

soap_element* UriRequest(const OnvifConnection* c, int action, const char* name) {
  onvif_request r;
  r.action = action;
  r.prefix = "trt";
  r.name = name;
  r.url = c->mediaUri;
  r.user = c->user;
  r.pass = c->pass;
  r.profiletoken = c->profileToken;
  return onvif_GetCommon(&r);
}

}  // namespace

bool OnvifSdCardPresent() { return access(Board("/media/mmcblk0p1").c_str(), R_OK) == 0; }

void SetClipRecorder(ClipRecorder recorder) {
  std::lock_guard<std::mutex> g(seamLock);
  clipRecorder() = std::move(recorder);
}

void SetClipDoneHook(ClipDoneHook hook) {
  std::lock_guard<std::mutex> g(seamLock);
  clipDoneHook() = std::move(hook);
}

int onvif_act_GetSnapshotUri(const OnvifConnection* c, std::string* uri) {
  if (!c || !uri) return -1;
  SoapPtr body(UriRequest(c, ONVIF_ACT_GetSnapshotUri, "GetSnapshotUri"));
  if (!body) return -1;
  const char* text = TextOf(body.get(), "Uri");
  if (!text) return -1;
  if (!onvif_url_is_http(text)) {
    ONVIF_LOG(6, "snapshot uri refused !!! (%s)\n", ForLog(text).c_str());
    return -1;
  }
  *uri = text;
  return 0;
}

int onvif_act_GetStreamUri(const OnvifConnection* c, std::string* uri) {
  if (!c || !uri) return -1;
  SoapPtr body(UriRequest(c, ONVIF_ACT_GetStreamUri, "GetStreamUri"));
  if (!body) return -1;
  const char* text = TextOf(body.get(), "Uri");
  if (!text) return -1;
  if (!http_url_is_rtsp(text)) {
    ONVIF_LOG(6, "stream uri refused !!! (%s)\n", ForLog(text).c_str());
    return -1;
  }
  *uri = text;
  return 0;
}

int SnapShot(uint16_t gid, const char* uri, const char* user, const char* pass, std::string* file, int nosave) {
  http_req r;
  r.mode = HTTP_REQ_FILE;
  r.url = uri;
  r.user = user;
  r.pass = pass;
  r.max_bytes = 0x200000;
  r.timeout_ms = 30000;
  const std::string latest = Board("/media/snapshot.jpg");
  if (nosave == 0 && OnvifSdCardPresent()) {
    const std::string folder = CardFolder(gid);
    if (!dravon::make_dirs(folder)) return -1;
    const std::string dated = folder + "/" + std::to_string(static_cast<long long>(WallSeconds())) + ".jpg";
    r.file = dated.c_str();
    if (http_request(&r) != 0) return -1;
    ONVIF_LOG(3, "(%s -> %s)\n", ForLog(uri).c_str(), dated.c_str());
    if (!CopyFileAtomic(dated, folder + "/snapshot.jpg")) return -1;
    ONVIF_LOG(3, "(%s -> %s/snapshot.jpg)\n", dated.c_str(), folder.c_str());
    if (!CopyFileAtomic(dated, latest)) return -1;
    ONVIF_LOG(3, "(%s -> %s)\n", dated.c_str(), latest.c_str());
    *file = dated;
    return 0;
  }
  const std::string own = Board("/media/snapshot_" + std::to_string(gid) + ".jpg");
  if (!dravon::make_dirs(Board("/media"))) return -1;
  r.file = own.c_str();
  if (http_request(&r) != 0) return -1;
  ONVIF_LOG(3, "(%s -> %s)\n", ForLog(uri).c_str(), own.c_str());
  if (!CopyFileAtomic(own, latest)) return -1;
  *file = latest;
  ONVIF_LOG(3, "(%s -> %s)\n", own.c_str(), latest.c_str());
  return 0;
}

int onvif_snapshot_handler(uint16_t gid, const OnvifConnection* c, const char* u, int nosave) {
  if (!c) {
    ONVIF_LOG(6, "pDevice or pBaseChannel is NULL !!! (uid: %d)\n", gid);
    return -1;
  }
  ONVIF_LOG(3, "(url: %s, media.uri: %s)\n", ForLog(u).c_str(), ForLog(c->mediaUri).c_str());
  std::string uri, file;
  bool ok = onvif_act_GetSnapshotUri(c, &uri) == 0 && SnapShot(gid, uri.c_str(), c->user, c->pass, &file, nosave) == 0;
  if (!ok) {
    ONVIF_LOG(4, "SnapShot fail !!! (uid:%d.%d, %s -> %s)\n", gid, 0, ForLog(uri.c_str()).c_str(), file.c_str());
    return 1;
  }
  if (u && *u && Upload(gid, file, u) != 0) return 1;
  return 0;
}

int onvif_cmd_snapshot(RFDongle* m, uint16_t gid, const char* u, int nosave) {
  auto conn = std::make_unique<OnvifConnection>();
  if (!CameraRecord(m, gid, conn.get())) {
    ONVIF_LOG(6, "pDevice or pBaseChannel is NULL !!! (uid: %d)\n", gid);
    return EVENT_INVALID_UID;
  }
  const int r = onvif_snapshot_handler(gid, conn.get(), u, nosave);
  WipeText(conn->pass, sizeof conn->pass);
  return r == 0 ? EVENT_OK : EVENT_INTERNAL_ERROR;
}

int videoclip_record_file(uint16_t gid, const char* stream, const char* user, const char* pass, std::string* file,
                          uint32_t duration) {
  http_req r;
  r.mode = HTTP_REQ_RTSP;
  r.duration = duration;
  r.rtp_port = rtp_port_get();
  r.url = stream;
  r.user = user;
  r.pass = pass;
  if (!dravon::make_dirs(Board("/media"))) return -1;
  // This clip's own recording; the table's names are copies of it.
  const std::string own = Board("/media/.videoclip_" + std::to_string(gid) + "." + std::to_string(getpid()) + "." +
                                std::to_string(clipSerial.fetch_add(1)) + ".h264");
  const std::string latest = Board("/media/videoclip.h264");
  if (!OnvifSdCardPresent()) {
    const std::string named = Board("/media/videoclip_" + std::to_string(gid) + ".h264");
    r.file = own.c_str();
    if (RecordClip(r) != 0) return -1;
    const bool copied = CopyFileAtomic(own, named) && CopyFileAtomic(own, latest);
    *file = own;
    if (!copied) return -1;
    ONVIF_LOG(3, "(%s -> %s)\n", named.c_str(), latest.c_str());
    return 0;
  }
  const std::string folder = CardFolder(gid);
  if (!dravon::make_dirs(folder)) return -1;
  const std::string dated = folder + "/" + std::to_string(static_cast<long long>(WallSeconds())) + ".h264";
  r.file = own.c_str();
  if (RecordClip(r) != 0) return -1;
  *file = own;
  if (!CopyFileAtomic(own, dated) || !CopyFileAtomic(own, folder + "/videoclip.h264") ||
      !CopyFileAtomic(own, latest))
    return -1;
  ONVIF_LOG(3, "(%s -> %s)\n", dated.c_str(), latest.c_str());
  return 0;
}

void videoclip_thread_handler(std::unique_ptr<VideoClipTask> task) {
  ONVIF_LOG(3, "call videoclip ...\n");
  std::string file;
  int result = -1;
  if (!task->streamUri.empty() &&
      videoclip_record_file(task->gid, task->streamUri.c_str(), task->user, task->pass, &file, task->duration) == 0) {
    result = 0;
    if (!task->uploadUrl.empty() && Upload(task->gid, file, task->uploadUrl) != 0) result = -1;
  } else {
    ONVIF_LOG(4, "VideoClip fail !!! (uid:%d.%d, %s -> %s)\n", task->gid, 0, ForLog(task->streamUri.c_str()).c_str(),
              file.c_str());
  }
  if (!file.empty()) unlink(file.c_str());
  ClipDoneHook hook;
  {
    std::lock_guard<std::mutex> g(seamLock);
    hook = clipDoneHook();
  }
  WipeText(task->pass, sizeof task->pass);
  if (hook) hook(*task, result);
}

int onvif_videoclip_handler(uint16_t gid, const OnvifConnection* c, const char* u, uint32_t duration) {
  ONVIF_LOG(3, "(url: %s, media.uri: %s)\n", ForLog(u).c_str(), ForLog(c->mediaUri).c_str());
  std::unique_ptr<VideoClipTask> task(new (std::nothrow) VideoClipTask);
  if (!task) {
    ONVIF_LOG(6, "task is NULL !!!\n");
    return EVENT_INTERNAL_ERROR;
  }
  task->gid = gid;
  onvif_act_GetStreamUri(c, &task->streamUri);
  if (u) task->uploadUrl = u;
  static_assert(sizeof task->user == sizeof c->user && sizeof task->pass == sizeof c->pass, "the record's fields");
  memcpy(task->user, c->user, sizeof task->user);
  task->user[sizeof task->user - 1] = '\0';
  memcpy(task->pass, c->pass, sizeof task->pass);
  task->pass[sizeof task->pass - 1] = '\0';
  task->duration = duration;
  try {
    std::thread(videoclip_thread_handler, std::move(task)).detach();
  } catch (const std::system_error&) {
    ONVIF_LOG(6, "task is NULL !!!\n");
    return EVENT_INTERNAL_ERROR;
  }
  return EVENT_OK;
}

int onvif_cmd_videoclip(RFDongle* m, uint16_t gid, const char* u, uint32_t duration) {
  auto conn = std::make_unique<OnvifConnection>();
  if (!CameraRecord(m, gid, conn.get())) {
    ONVIF_LOG(6, "pDevice or pBaseChannel is NULL !!!\n");
    return EVENT_INVALID_UID;
  }
  const int r = onvif_videoclip_handler(gid, conn.get(), u, duration);
  WipeText(conn->pass, sizeof conn->pass);
  return r;
}
