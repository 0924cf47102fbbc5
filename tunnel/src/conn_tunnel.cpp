// The established tunnel: data frames, keep-alives and the dispatch of arriving packets.
#include "conn_tunnel.h"

#include <cstring>
#include <new>

#include "base_packet.h"
#include "write_log.h"

namespace velmor {
namespace {

constexpr size_t kBlock = 16;

void send_keep_alive(void* context) {
  auto* t = static_cast<ConnTunnel*>(context);
  SendBasePacket(t->client.get(), PACKET_CMD_ALIVE, 0, nullptr);
}

void depacketize_error() { WriteLog(0, "[ConnTunnel][CheckP2PSocket] DePacketizeData error"); }

// Decrypts the frame's ciphertext in place and hands header and payload over; a frame whose
// ciphertext is not whole blocks or whose padding is wrong is dropped.
void deal_with_data(ConnTunnel* t, uint8_t* frame, uint32_t length) {
  if (length < kPacketDataHeaderSize) {
    depacketize_error();
    return;
  }
  const CPacketDataHeader header = translateFromNetwork(frame);
  const uint32_t n = length - kPacketDataHeaderSize;
  if (n == 0) {
    if (t->dataCB) t->dataCB(t->dataArg, &header, nullptr, 0);
    return;
  }
  if (n % kBlock != 0) {
    WriteLog(0, "[ConnTunnel][CheckP2PSocket] ciphertext of %u bytes is not whole blocks", n);
    depacketize_error();
    return;
  }
  uint8_t* plain = frame + kPacketDataHeaderSize;
  Cipher_Decrypt(t->cipher.get(), plain, plain, static_cast<int32_t>(n));
  const uint32_t pad = plain[n - 1];
  if (pad < 1 || pad > kBlock || pad > n) {
    WriteLog(0, "[P2PProxy][CPacketData][RemovePadding] nPaddingLength=%d error -2 paddind data should between 1 ~ 16 ",
             static_cast<int>(pad));
    depacketize_error();
    return;
  }
  for (uint32_t i = n - pad; i < n; ++i) {
    if (plain[i] != pad) {
      WriteLog(0, "[P2PProxy][CPacketData][RemovePadding] error -3  padding data is not matched");
      depacketize_error();
      return;
    }
  }
  if (t->dataCB) t->dataCB(t->dataArg, &header, plain, n - pad);
}

}  // namespace

void translateToNetwork(const CPacketDataHeader& h, uint8_t bytes[kPacketDataHeaderSize]) {
  store_le32(bytes, h.requestId);
  store_le32(bytes + 4, static_cast<uint32_t>(h.sequence));
  store_le16(bytes + 8, h.direction);
  store_le16(bytes + 10, h.fromPort);
  store_le16(bytes + 12, h.toPort);
  store_le16(bytes + 14, h.reserved);
}

CPacketDataHeader translateFromNetwork(const uint8_t bytes[kPacketDataHeaderSize]) {
  CPacketDataHeader h;
  h.requestId = load_le32(bytes);
  h.sequence = static_cast<int32_t>(load_le32(bytes + 4));
  h.direction = load_le16(bytes + 8);
  h.fromPort = load_le16(bytes + 10);
  h.toPort = load_le16(bytes + 12);
  h.reserved = load_le16(bytes + 14);
  return h;
}

ConnTunnel::~ConnTunnel() {
  param.reset();
  keepAlive.reset();
  cipher.reset();
  client.reset();
}

ConnTunnel* alloc_ConnTunnel(uv_loop_t* loop, ConnTunnelBase* setup) {
  if (!setup->chosen || !setup->cipher) return nullptr;
  std::unique_ptr<ConnTunnel> t(new (std::nothrow) ConnTunnel);
  if (!t) return nullptr;
  t->loop = loop;
  t->param = dup_p2pparam(setup->param.get());
  t->keepAlive.reset(alloc_timer(loop));
  if (!t->param || !t->keepAlive) return nullptr;
  t->client = std::move(setup->chosen);
  t->cipher = std::move(setup->cipher);
  t->info = setup->info;
  t->activeSendBufferSize = setup->sendBufferSize;
  setTimerCB(t->keepAlive.get(), send_keep_alive, t.get());
  timer_start(t->keepAlive.get(), kKeepAliveFirstMs, kKeepAliveEveryMs);
  setPacketHandler(t->client.get(), CheckP2PSocket, t.get());
  return t.release();
}

void free_ConnTunnel(ConnTunnel* tunnel) { delete tunnel; }

void SendRawDataByTunnel(ConnTunnel* t, const CPacketDataHeader& header, const uint8_t* payload, size_t n) {
  const size_t size = kPacketDataHeaderSize + kBlock * (n / kBlock + 1);
  if (size > UINT32_MAX || !FrameSizeFits(static_cast<uint32_t>(size))) return;
  // The packet frame is built in place: command, length, the frame, then the payload mask.
  std::unique_ptr<uint8_t[]> packet(new (std::nothrow) uint8_t[kPacketHeaderSize + size]);
  if (!packet) return;
  store_le32(packet.get(), PACKET_CMD_DATA);
  store_le32(packet.get() + 4, static_cast<uint32_t>(size));
  uint8_t* frame = packet.get() + kPacketHeaderSize;
  translateToNetwork(header, frame);
  uint8_t* body = frame + kPacketDataHeaderSize;
  const size_t pad = size - kPacketDataHeaderSize - n;
  if (n) std::memcpy(body, payload, n);
  std::memset(body + n, static_cast<int>(pad), pad);
  Cipher_Encrypt(t->cipher.get(), body, body, static_cast<int32_t>(size - kPacketDataHeaderSize));
  getDataThruMask(frame, size);
  SendUVRaw(t->client.get(), packet.get(), kPacketHeaderSize + size);
}

void SendPacketByTunnel(ConnTunnel* t, uint32_t command, uint32_t length, const void* payload) {
  SendBasePacket(t->client.get(), command, length, payload);
}

void CheckP2PSocket(void* tunnel, BaseReliableClient*, CBasePacket* packet) {
  auto* t = static_cast<ConnTunnel*>(tunnel);
  switch (GetPktCommandID(packet)) {
    case PACKET_CMD_ALIVE:
      WriteLog(3, "[ConnTunnel][CheckP2PSocket] P2P socket recv alive packet");
      break;
    case PACKET_CMD_ONACCESS:
      WriteLog(3, "[ConnTunnel][CheckP2PSocket] On access");
      if (t->accessCB) t->accessCB(t->accessArg, packet);
      break;
    case PACKET_CMD_DATA:
      deal_with_data(t, GetPktData(packet), GetPktLength(packet));
      break;
    default:
      WriteLog(1, "[ConnTunnel][CheckP2PSocket] P2P socket recv unknown packet");
      break;
  }
}

void setDealWithPacketDataCB(ConnTunnel* t, PacketDataCB cb, void* arg) {
  t->dataCB = cb;
  t->dataArg = arg;
}

void setListenAccessCB(ConnTunnel* t, ListenAccessCB cb, void* arg) {
  t->accessCB = cb;
  t->accessArg = arg;
}

void setConnDisconnectCB(ConnTunnel* t, DisconnectCB cb, void* arg) {
  t->disconnectCB = cb;
  t->disconnectArg = arg;
  setDisconnectCB(t->client.get(), cb, arg);
}

void setHWCB(ConnTunnel* t, WaterMarkCB cb, void* arg) { setHighWaterCB(t->client.get(), cb, arg); }
void setLWCB(ConnTunnel* t, WaterMarkCB cb, void* arg) { setLowWaterCB(t->client.get(), cb, arg); }
const TunnelInfo* GetConnTunnelInfomation(const ConnTunnel* t) { return &t->info; }
int getActiveSendBufferSize(const ConnTunnel* t) { return t->activeSendBufferSize; }
BaseReliableClient* getTunnelClient(const ConnTunnel* t) { return t->client.get(); }
const p2pparam* getTunnelParam(const ConnTunnel* t) { return t->param.get(); }

}  // namespace velmor
