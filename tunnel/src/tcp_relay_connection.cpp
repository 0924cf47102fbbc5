// The relay connector. Frames are cut from the link's bytes here rather than by the shared
// dispatcher, so that the cutting stops at the confirmation: what follows it belongs to the tunnel
// and stays in the link's input buffer for the set-up's own handler.
#include "tcp_relay_connection.h"

#include <new>

#include "base_packet.h"
#include "byte_buffer.h"
#include "write_log.h"

namespace velmor {
namespace {

void send_text(CTcpRelayConnection* c, uint32_t command, const std::string& text) {
  SendBasePacket(c->link.get(), command, static_cast<uint32_t>(text.size() + 1), text.c_str());
}

void send_connect(void* context) {
  auto* c = static_cast<CTcpRelayConnection*>(context);
  const std::string payload = c->m_strP2PID + ";" + c->m_strPeerID;
  WriteLog(3, "[XConnectReq][---->] init CMD_CONN_HOSTRELAY_XCONNECT payload=%s", payload.c_str());
  WriteLog(3, "CTcpRelayConnection::XConnect m_strP2PID / m_strPeerID = %s / %s", c->m_strP2PID.c_str(),
           c->m_strPeerID.c_str());
  send_text(c, CMD_CONN_HOSTRELAY_XCONNECT, payload);
}

void on_link_connected(void* context, CTCPClient*) {
  auto* c = static_cast<CTcpRelayConnection*>(context);
  if (c->connecting) {
    c->retry.reset(alloc_timer(c->loop));
    if (!c->retry) return;
    setTimerCB(c->retry.get(), send_connect, c);
    timer_start(c->retry.get(), 0, kRelayConnectRepeatMs);
    return;
  }
  WriteLog(3, "[RegXListenReq][---->] init CMD_CONN_HOSTRELAY_XLISTEN payload=%s", c->m_strP2PID.c_str());
  WriteLog(3, "CTcpRelayConnection::XListen m_strP2PID = %s", c->m_strP2PID.c_str());
  send_text(c, CMD_CONN_HOSTRELAY_XLISTEN, c->m_strP2PID);
}

void confirmed(CTcpRelayConnection* c) {
  if (c->retry) timer_stop(c->retry.get());
  DisableReliableClientReading(c->link.get());
  c->connected = 1;
}

// One relay answer; true when it was the confirmation.
bool on_answer(CTcpRelayConnection* c, uint32_t command) {
  const int id = static_cast<int>(command);
  switch (command) {
    case CMD_CONN_HOSTRELAY_XCONNECT_RSP:
      WriteLog(3, "[DealWithRecvXConnectRsp][<----] recv CMD_CONN_HOSTRELAY_XCONNECT_RSP packet cmdid = %d", id);
      confirmed(c);
      return true;
    case CMD_CONN_HOSTRELAY_XCONNECT_FAIL_RSP:
      WriteLog(0, "[DealWithRecvXConnectRsp][<----] recv CMD_CONN_HOSTRELAY_XCONNECT_FAIL_RSP packet cmdid = %d", id);
      return false;
    case CMD_CONN_HOSTRELAY_XLISTEN_RSP:
      WriteLog(3, "[DealWithRecvXConnectRsp][<----] recv CMD_CONN_HOSTRELAY_XLISTEN_RSP packet cmdid = %d", id);
      confirmed(c);
      return true;
    default:
      WriteLog(1, "[DealWithRecvXConnectRsp][<----] recv unknown packet cmdid = %d", id);
      return false;
  }
}

void on_link_bytes(void* context, BaseReliableClient* client, const uint8_t* bytes, size_t count) {
  auto* c = static_cast<CTcpRelayConnection*>(context);
  ByteBuffer* in = client->input.get();
  if (client->failed || !in) return;
  if (!appendToBuffer(in, bytes, count)) {
    WriteLog(0, "input buffer full, closing stream");
    EndReliableClientStream(client);
    return;
  }
  client->bytesReceived += count;
  while (!c->connected && readableBytes(in) >= kPacketHeaderSize) {
    uint32_t command, length;
    getHeaderInfo(peekBuffer(in), readableBytes(in), &command, &length);
    if (length > GetMaxFrameLength() || !FrameSizeFits(length)) {
      WriteLog(0, "frame of %u bytes refused (command %u), closing stream", length, command);
      EndReliableClientStream(client);
      return;
    }
    if (readableBytes(in) < kPacketHeaderSize + length) return;
    retrieve(in, kPacketHeaderSize + length);
    on_answer(c, command);
  }
}

// A link that ends before the confirmation leaves the connector idle.
void on_link_closed(void* context, BaseReliableClient*) {
  auto* c = static_cast<CTcpRelayConnection*>(context);
  if (c->retry) timer_stop(c->retry.get());
}

void start(CTcpRelayConnection* c, const InetAddress* relay, void* user, ReliableClientReadyCB callback) {
  c->user = user;
  c->callback = callback;
  c->started = true;
  auto* link = static_cast<CTCPClient*>(c->link.get());
  if (!link) return;
  setOnConnectCB(link, on_link_connected, c);
  setRawReceiveHandler(link, on_link_bytes, c);
  setDisconnectCB(link, on_link_closed, c);
  ConnectUV(link, relay);
}

}  // namespace

CTcpRelayConnection* alloc_CTcpRelayConnection(uv_loop_t* loop) {
  auto* c = new (std::nothrow) CTcpRelayConnection;
  if (!c) return nullptr;
  c->loop = loop;
  c->link.reset(createNewTCPClient(loop, 1));
  if (!c->link) {
    delete c;
    return nullptr;
  }
  return c;
}

void free_CTcpRelayConnection(CTcpRelayConnection* connector) {
  if (!connector) return;
  connector->retry.reset();
  connector->link.reset();
  delete connector;
}

void RelayXConnect(CTcpRelayConnection* c, const InetAddress* relay, const std::string& ownId,
                   const std::string& peerId, void* user, ReliableClientReadyCB callback) {
  WriteLog(3, "CTcpRelayConnection::XConnect");
  c->m_strP2PID = ownId;
  c->m_strPeerID = peerId;
  c->connecting = true;
  start(c, relay, user, callback);
}

void RelayXListen(CTcpRelayConnection* c, const InetAddress* relay, const std::string& ownId, void* user,
                  ReliableClientReadyCB callback) {
  c->m_strP2PID = ownId;
  c->connecting = false;
  start(c, relay, user, callback);
}

uint8_t isRelayConnected(const CTcpRelayConnection* connector) { return connector->connected; }

ReliableClientPtr moveRelayReliableClient(CTcpRelayConnection* c) {
  if (!c->link) return nullptr;
  if (c->retry) timer_stop(c->retry.get());
  if (c->started) setOnConnectCB(static_cast<CTCPClient*>(c->link.get()), nullptr, nullptr);
  setRawReceiveHandler(c->link.get(), nullptr, nullptr);
  setDisconnectCB(c->link.get(), nullptr, nullptr);
  return ReliableClientPtr(c->link.release());
}

}  // namespace velmor
