// Frame reassembly and the callback plumbing shared by every reliable transport. Any callback may
// free the client it runs for; the loops below notice through `freed` and stop touching it.
#include "reliable_client.h"

#include <atomic>

#include "uv_helpers.h"
#include "write_log.h"

namespace velmor {
namespace {

std::atomic<uint32_t> max_frame_length{kDefaultMaxFrameLength};

}  // namespace

void EndReliableClientStream(BaseReliableClient* c) {
  c->failed = true;
  if (c->input) retrieveAll(c->input.get());
  DisableReliableClientReading(c);
  if (c->disconnect) c->disconnect(c->disconnectContext, c);
}

void SetMaxFrameLength(uint32_t bytes) { max_frame_length.store(bytes, std::memory_order_relaxed); }
uint32_t GetMaxFrameLength() { return max_frame_length.load(std::memory_order_relaxed); }

BaseReliableClient::~BaseReliableClient() {
  if (freed) *freed = true;
}

void ReliableClientDeleter::operator()(BaseReliableClient* c) const { free_BaseReliableClient(c); }

ByteBuffer* init_BaseReliableClient(BaseReliableClient* client) {
  client->bytesSent = 0;
  client->bytesReceived = 0;
  client->input = alloc_buffer();
  return client->input.get();
}

void uninit_BaseReliableClient(BaseReliableClient* client) { free_buffer(client->input); }

void free_BaseReliableClient(BaseReliableClient* client) { delete client; }

void EnableReliableClientReading(BaseReliableClient* client) {
  client->reading = 1;
  client->startReading();
}

void DisableReliableClientReading(BaseReliableClient* client) {
  client->reading = 0;
  client->stopReading();
}

void SendUVRaw(BaseReliableClient* client, const void* bytes, size_t length) { client->sendRaw(bytes, length); }
int getSendBufferSize(BaseReliableClient* client) { return client->sendBufferSize(); }
void EnableFlowControl(BaseReliableClient* client, int size) { client->enableFlowControl(size); }
std::unique_ptr<InetAddress> getPeerAddress(BaseReliableClient* client) { return client->peerAddress(); }

void SendBasePacket(BaseReliableClient* client, uint32_t command, uint32_t length, const void* payload) {
  auto packet = alloc_CBasePacket(command, length, payload);
  if (packet) client->sendRaw(getPktRawPacketPtr(packet.get()), getPktRawPacketLength(packet.get()));
}

void dealwithIncomingData(BaseReliableClient* client, const uint8_t* bytes, size_t count) {
  if (client->failed || !client->input) return;
  FreeGuard guard(client);
  ByteBuffer* in = client->input.get();
  if (!appendToBuffer(in, bytes, count)) {
    WriteLog(0, "input buffer full, closing stream");
    EndReliableClientStream(client);
    return;
  }
  client->bytesReceived += count;
  while (readableBytes(in) >= kPacketHeaderSize) {
    uint32_t command, length;
    getHeaderInfo(peekBuffer(in), readableBytes(in), &command, &length);
    if (length > GetMaxFrameLength() || !FrameSizeFits(length)) {
      WriteLog(0, "frame of %u bytes refused (command %u), closing stream", length, command);
      EndReliableClientStream(client);
      return;
    }
    const size_t frame = kPacketHeaderSize + length;
    if (readableBytes(in) < frame) return;
    auto packet = alloc_CBasePacket(command, length, peekBuffer(in) + kPacketHeaderSize);
    retrieve(in, frame);
    if (packet && client->packetHandler) {
      client->packetHandler(client->packetContext, client, packet.get());
      if (!guard.alive() || client->failed) return;
    }
  }
}

void UVReadCB(uv_stream_t* stream, ssize_t count, const uv_buf_t* buffer) {
  std::unique_ptr<char[]> owned(buffer ? buffer->base : nullptr);
  auto* client = static_cast<BaseReliableClient*>(getCustomData(reinterpret_cast<uv_handle_t*>(stream)));
  if (!client || count == 0) return;
  FreeGuard guard(client);
  if (count > 0) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer->base);
    if (client->rawReceive)
      client->rawReceive(client->rawReceiveContext, client, bytes, static_cast<size_t>(count));
    else
      dealwithIncomingData(client, bytes, static_cast<size_t>(count));
    if (guard.alive() && client->readFinish) client->readFinish(client->readFinishContext);
    return;
  }
  DisableReliableClientReading(client);
  if (client->disconnect) client->disconnect(client->disconnectContext, client);
}

void dealWithHighWaterMark(uv_stream_t* stream) {
  auto* client = static_cast<BaseReliableClient*>(getCustomData(reinterpret_cast<uv_handle_t*>(stream)));
  if (client && client->highWater) client->highWater(client->highWaterContext);
}

void dealWithLowWaterMark(uv_stream_t* stream) {
  auto* client = static_cast<BaseReliableClient*>(getCustomData(reinterpret_cast<uv_handle_t*>(stream)));
  if (client && client->lowWater) client->lowWater(client->lowWaterContext);
}

void setReadFinishCB(BaseReliableClient* c, ReadFinishCB cb, void* context) {
  c->readFinish = cb;
  c->readFinishContext = context;
}
void setHighWaterCB(BaseReliableClient* c, WaterMarkCB cb, void* context) {
  c->highWater = cb;
  c->highWaterContext = context;
}
void setLowWaterCB(BaseReliableClient* c, WaterMarkCB cb, void* context) {
  c->lowWater = cb;
  c->lowWaterContext = context;
}
void setRawReceiveHandler(BaseReliableClient* c, RawReceiveHandler cb, void* context) {
  c->rawReceive = cb;
  c->rawReceiveContext = context;
}
void setPacketHandler(BaseReliableClient* c, PacketHandler cb, void* context) {
  c->packetHandler = cb;
  c->packetContext = context;
}
void setDisconnectCB(BaseReliableClient* c, DisconnectCB cb, void* context) {
  c->disconnect = cb;
  c->disconnectContext = context;
}

}  // namespace velmor
