// The one interface through which the kit talks to a reliable byte stream, whatever carries it:
// the transport's seven operations, the common counters and input buffer, six callback slots, the
// reassembly of frames from incoming bytes and the read entry of stream transports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <uv.h>

#include "base_packet.h"
#include "byte_buffer.h"
#include "inet_address.h"

namespace velmor {

struct BaseReliableClient;
using ReadFinishCB = void (*)(void* context);
using WaterMarkCB = void (*)(void* context);
using RawReceiveHandler = void (*)(void* context, BaseReliableClient* client, const uint8_t* bytes, size_t count);
using PacketHandler = void (*)(void* context, BaseReliableClient* client, CBasePacket* packet);
using DisconnectCB = void (*)(void* context, BaseReliableClient* client);

// Frames announcing more payload than this close the stream instead of being buffered.
constexpr uint32_t kDefaultMaxFrameLength = 256 * 1024;
void SetMaxFrameLength(uint32_t bytes);
uint32_t GetMaxFrameLength();

struct BaseReliableClient {
  BaseReliableClient() = default;
  BaseReliableClient(const BaseReliableClient&) = delete;
  BaseReliableClient& operator=(const BaseReliableClient&) = delete;
  // Slot 0: the transport releases everything it holds.
  virtual ~BaseReliableClient();
  virtual void startReading() = 0;
  virtual void stopReading() = 0;
  // Queues the bytes as they are (a private copy); no result.
  virtual void sendRaw(const void* bytes, size_t length) = 0;
  virtual int sendBufferSize() = 0;
  virtual void enableFlowControl(int size) = 0;
  virtual std::unique_ptr<InetAddress> peerAddress() = 0;

  uint8_t reading = 0;
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
  std::unique_ptr<ByteBuffer> input;
  ReadFinishCB readFinish = nullptr;
  void* readFinishContext = nullptr;
  WaterMarkCB highWater = nullptr;
  void* highWaterContext = nullptr;
  WaterMarkCB lowWater = nullptr;
  void* lowWaterContext = nullptr;
  RawReceiveHandler rawReceive = nullptr;
  void* rawReceiveContext = nullptr;
  PacketHandler packetHandler = nullptr;
  void* packetContext = nullptr;
  DisconnectCB disconnect = nullptr;
  void* disconnectContext = nullptr;

  bool failed = false;    // a bad frame or a full buffer ended the stream
  bool* freed = nullptr;  // set while a callback runs, so that callback may free the client
};

// Watches a client while its callbacks run: alive() turns false once one of them freed it. Guards
// nest, so an inner loop's free is seen by the outer one too.
class FreeGuard {
 public:
  explicit FreeGuard(BaseReliableClient* c) : client_(c), previous_(c->freed) { c->freed = &freed_; }
  ~FreeGuard() {
    if (!freed_) client_->freed = previous_;
    else if (previous_) *previous_ = true;
  }
  FreeGuard(const FreeGuard&) = delete;
  FreeGuard& operator=(const FreeGuard&) = delete;
  bool alive() const { return !freed_; }

 private:
  BaseReliableClient* client_;
  bool* previous_;
  bool freed_ = false;
};

struct ReliableClientDeleter {
  void operator()(BaseReliableClient* c) const;
};
using ReliableClientPtr = std::unique_ptr<BaseReliableClient, ReliableClientDeleter>;

// Zeroes the counters and creates the input buffer; none when it cannot be allocated.
ByteBuffer* init_BaseReliableClient(BaseReliableClient* client);
void uninit_BaseReliableClient(BaseReliableClient* client);
void free_BaseReliableClient(BaseReliableClient* client);

void EnableReliableClientReading(BaseReliableClient* client);
void DisableReliableClientReading(BaseReliableClient* client);
void SendUVRaw(BaseReliableClient* client, const void* bytes, size_t length);
int getSendBufferSize(BaseReliableClient* client);
void EnableFlowControl(BaseReliableClient* client, int size);
std::unique_ptr<InetAddress> getPeerAddress(BaseReliableClient* client);
// Frames and masks the payload and sends the frame in one write; nothing when it cannot be built.
void SendBasePacket(BaseReliableClient* client, uint32_t command, uint32_t length, const void* payload);

// Appends the bytes and delivers every whole frame, in order. A frame longer than the cap, or bytes
// the buffer cannot hold, end the stream: reading stops and the disconnect callback runs once.
void dealwithIncomingData(BaseReliableClient* client, const uint8_t* bytes, size_t count);
// Ends the stream after a fault: nothing more is delivered, reading stops and the owner hears it
// once, through the disconnect callback (which may free the client).
void EndReliableClientStream(BaseReliableClient* client);
// Read callback of stream transports; the client is the stream's user data. Frees the read buffer.
void UVReadCB(uv_stream_t* stream, ssize_t count, const uv_buf_t* buffer);
void dealWithHighWaterMark(uv_stream_t* stream);
void dealWithLowWaterMark(uv_stream_t* stream);

void setReadFinishCB(BaseReliableClient* client, ReadFinishCB cb, void* context);
void setHighWaterCB(BaseReliableClient* client, WaterMarkCB cb, void* context);
void setLowWaterCB(BaseReliableClient* client, WaterMarkCB cb, void* context);
void setRawReceiveHandler(BaseReliableClient* client, RawReceiveHandler cb, void* context);
void setPacketHandler(BaseReliableClient* client, PacketHandler cb, void* context);
void setDisconnectCB(BaseReliableClient* client, DisconnectCB cb, void* context);

inline uint64_t getBytesSent(const BaseReliableClient* c) { return c->bytesSent; }
inline uint64_t getBytesReceived(const BaseReliableClient* c) { return c->bytesReceived; }
inline bool isReadingEnabled(const BaseReliableClient* c) { return c->reading != 0; }

}  // namespace velmor
