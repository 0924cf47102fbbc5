// Fuzz target: a byte stream cut into reads of varying sizes goes through frame reassembly, and
// every delivered payload is read as the control record its command names. Records read back after
// packing must read the same.
#include <cstdint>
#include <cstdlib>

#include "control_records.h"
#include "recording_client.h"
#include "write_log.h"

namespace {

using namespace velmor;

void check_records(uint32_t command, const uint8_t* p, size_t n) {
  switch (command) {
    case CMD_CONN_REG_CLIENT_RSP: {
      auto a = UnpackServerAddressList(p, n);
      auto b = UnpackServerAddressList(PackServerAddressList(a).data(), kServerAddressListSize);
      if (a.address != b.address) std::abort();
      break;
    }
    case CMD_CONN_CONN_NOTIFY_HOST: {
      auto a = UnpackConnectNotification(p, n);
      auto b = UnpackConnectNotification(PackConnectNotification(a).data(), kConnectNotificationSize);
      if (a.connClientId != b.connClientId || a.relayPort != b.relayPort || a.servers.address != b.servers.address) std::abort();
      auto q = UnpackConnectRequest(p, n);
      if (UnpackConnectRequest(PackConnectRequest(q).data(), kConnectRequestSize).clientToken != q.clientToken) std::abort();
      break;
    }
    case CMD_CONN_CONN_RSP:
    case CMD_CONN_CONN_FAIL_RSP: {
      auto id = UnpackConnectResult(p, n);
      if (UnpackConnectResult(PackConnectResult(id).data(), kConnectResultSize) != id) std::abort();
      break;
    }
    case CMD_CONN_REG_NIC:
    case CMD_CONN_REG_NIC_CLIENT_RSP:
    case CMD_CONN_NOTIFY_HOST_NIC:
    case CMD_CONN_NOTIFY_HOST_NIC_RSP: {
      auto a = UnpackNicInfo(p, n);
      auto b = UnpackNicInfo(PackNicInfo(a).data(), kNicInfoSize);
      if (a.sid != b.sid || a.version != b.version || a.connClientId != b.connClientId || a.timeout != b.timeout) std::abort();
      PeerUsesKCP(a.version);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SetMaxFrameLength(4096);
  s_nP2PLogLevel = -1;  // refused frames would flood the console
  test::RecordingClient rx;
  // The first byte picks the read sizes; 0 sends everything at once.
  size_t step = data[0] ? data[0] : size;
  size_t total = 0;
  for (size_t at = 1; at < size && !rx.disconnects; at += step) {
    size_t n = size - at < step ? size - at : step;
    dealwithIncomingData(&rx, data + at, n);
    total += n;
  }
  size_t framed = 0;
  for (const auto& f : rx.frames) {
    framed += 8 + f.payload.size();
    check_records(f.command, reinterpret_cast<const uint8_t*>(f.payload.data()), f.payload.size());
  }
  if (!rx.disconnects && framed + readableBytes(rx.input.get()) != total) std::abort();
  if (rx.disconnects > 1) std::abort();
  return 0;
}
