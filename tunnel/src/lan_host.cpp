// The LAN discovery responder and its thread. The responder needs no lock: after start, only the
// LAN thread touches it. The stop crosses threads through an atomic flag and an async wake-up; the
// one-second timer is the fallback that guarantees the loop looks at the flag.
#include "lan_host.h"

#include <jansson.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "dravon/clock.h"
#include "udp_packet.h"
#include "uv_helpers.h"

namespace velmor {
namespace {

constexpr uint64_t kTimerRepeatMs = 1000;
std::atomic<uint16_t> lan_port{kDefaultLanPort};

struct JsonDeleter {
  void operator()(json_t* j) const { json_decref(j); }
};

void stop_if_asked(CLanHost* host) {
  if (host->stopRequested.load()) uv_stop(&host->loop);
}

void CLanHost_OnTimer(void* context) { stop_if_asked(static_cast<CLanHost*>(context)); }

void on_wake(uv_async_t* handle) {
  if (auto* host = static_cast<CLanHost*>(getCustomData(reinterpret_cast<uv_handle_t*>(handle)))) stop_if_asked(host);
}

void CLanHost_Run(CLanHost* host) {
  free_timer(host->wakeTimer);
  host->wakeTimer = alloc_timer(&host->loop);
  if (host->wakeTimer) {
    setTimerCB(host->wakeTimer, CLanHost_OnTimer, host);
    timer_start(host->wakeTimer, 0, kTimerRepeatMs);
  }
  P2PResultValue ok;
  set_future_value(&host->startResult, ok);
  CBonjour_XListen(host->responder, host->SID.c_str());
}

}  // namespace

void SetLanPort(uint16_t port) { lan_port = port == 0 ? kDefaultLanPort : port; }
uint16_t GetLanPort() { return lan_port.load(); }

std::string LanDiscoveryReply(const std::string& sid, std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[64];
  // The hour is followed by the seconds of the minute, as the phone apps expect.
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_sec);
  return std::string("{\"CmdID\":\"2\",\"TimeStamp\":\"") + stamp + "\",\"Sid\":\"" + sid + "\"}";
}

CBonjour* alloc_CBonjour(uv_loop_t* loop) {
  auto* b = new (std::nothrow) CBonjour;
  if (b) b->loop = loop;
  return b;
}

void free_CBonjour(CBonjour* b) {
  if (!b) return;
  if (b->udp) {
    DisableUDPReading(b->udp);
    free_CUDPClient(b->udp);
  }
  b->notify = nullptr;
  delete b;
}

void CBonjour_setPort(CBonjour* b, uint16_t port) { b->port = port == 0 ? kDefaultLanPort : port; }

void CBonjour_setNotify(CBonjour* b, BonjourNotifyCB notify) {
  if (notify) b->notify = notify;
}

int CBonjour_XListen(CBonjour* b, const char* sid) {
  b->SID = sid ? sid : "";
  free_CUDPClient(b->udp);
  b->udp = nullptr;
  auto local = alloc_InetAddressByIPPort("0.0.0.0", b->port);
  if (local) b->udp = alloc_CUDPClient(b->loop, local.get());
  if (b->udp) {
    setUDPReceiveCB(b->udp, CBonjour_OnReceiveData, b);
    setUDPPreReceiveCB(b->udp, CBonjour_OnPreReceive, b);
    EnableUDPReading(b->udp);
  }
  return uv_run(b->loop, UV_RUN_DEFAULT);
}

void CBonjour_OnPreReceive(void* context, CUDPClient*, const InetAddress*, const InetAddress* from) {
  auto* b = static_cast<CBonjour*>(context);
  b->lastSender = clone_InetAddress(from);
}

void CBonjour_OnReceiveData(void* context, const char* bytes, ssize_t count, const struct sockaddr*) {
  auto* b = static_cast<CBonjour*>(context);
  if (count <= 0 || !b->lastSender) return;
  auto packet = udp_packet_creat_by_read(bytes, static_cast<uint32_t>(count));
  if (!packet) return;
  const uint32_t n = udp_packet_content_buffer_size(packet.get());
  std::string text(reinterpret_cast<const char*>(udp_packet_content_buffer(packet.get())), n);
  free_udp_packet(packet);
  // The plaintext is zero-padded to whole blocks: the text ends at its first zero byte.
  std::unique_ptr<json_t, JsonDeleter> root(json_loads(text.c_str(), 0, nullptr));
  const json_t* cmd = json_object_get(root.get(), "CmdID");
  if (!json_is_object(root.get()) || !json_is_string(cmd)) return;
  if (b->notify) b->notify(b, "send host IP to ", getInetAddressIP(b->lastSender.get()));
  if (std::strcmp(json_string_value(cmd), "1") != 0) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(dravon::Clock::get().wall());
  const std::string reply = LanDiscoveryReply(b->SID, now);
  auto out = udp_packet_creat_to_write(reply.data(), static_cast<uint32_t>(reply.size()));
  if (!out || !b->udp) return;
  SendUVUDP(b->udp, b->lastSender.get(), udp_packet_internet_buffer(out.get()),
            udp_packet_internet_buffer_size(out.get()));
  free_udp_packet(out);
}

void CLanBase_init(CLanBase* base) {
  base->loop.data = base;
  uv_loop_init(&base->loop);
  base->SID.clear();
  base->responder = alloc_CBonjour(&base->loop);
  udp_packet_init_aes();
}

void CLanBase_uninit(CLanBase* base) {
  if (!base) return;
  free_CBonjour(base->responder);
  base->responder = nullptr;
  // Let the closes of the socket and the timers finish before the loop goes.
  uv_run(&base->loop, UV_RUN_DEFAULT);
  uv_loop_close(&base->loop);
  base->SID.clear();
  udp_packet_clear_aes();
}

CLanHost* alloc_CLanHost(const char* sid) {
  std::unique_ptr<CLanHost> host(new (std::nothrow) CLanHost);
  if (!host) return nullptr;
  CLanBase_init(host.get());
  if (!host->responder) {
    uv_loop_close(&host->loop);
    return nullptr;
  }
  host->SID = sid ? sid : "";
  init_future(&host->startResult);
  host->wake = new_uv_handle<uv_async_t>();
  if (!host->wake || uv_async_init(&host->loop, host->wake, on_wake) != 0) {
    ::operator delete(host->wake);
    host->wake = nullptr;
    CLanBase_uninit(host.get());
    return nullptr;
  }
  uv_alloc_custom_data(reinterpret_cast<uv_handle_t*>(host->wake), host.get());
  // The wake-up handle alone must not keep the loop running.
  uv_unref(reinterpret_cast<uv_handle_t*>(host->wake));
  return host.release();
}

P2PResultValue CLanHost_Start(P2PResultValue* result, CLanHost* host, BonjourNotifyCB notify) {
  CBonjour_setPort(host->responder, GetLanPort());
  CBonjour_setNotify(host->responder, notify);
  P2PResultValue r;
  try {
    host->thread = std::thread(CLanHost_Run, host);
    r = get_future_value(&host->startResult);
  } catch (const std::system_error&) {
    r.code = -1;
  }
  if (result) *result = r;
  return r;
}

void CLanHost_Stop(CLanHost* host, void (*callback)(CLanHost*)) {
  if (!host) return;
  host->stopRequested = true;
  if (host->wake) uv_async_send(host->wake);
  if (callback) callback(host);
}

void free_CLanHost(CLanHost* host) {
  if (!host) return;
  CLanHost_Stop(host);
  if (host->thread.joinable()) host->thread.join();
  free_timer(host->wakeTimer);
  host->wakeTimer = nullptr;
  if (host->wake) {
    uv_ref(reinterpret_cast<uv_handle_t*>(host->wake));
    uv_close_handle(host->wake);
    host->wake = nullptr;
  }
  free_future(&host->startResult);
  CLanBase_uninit(host);
  delete host;
}

void CLanHost_setNotify(CLanHost* host, BonjourNotifyCB notify) { CBonjour_setNotify(host->responder, notify); }

}  // namespace velmor
