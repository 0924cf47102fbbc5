// A reliable client without a transport: what it is asked to send is kept, and the frames the
// reassembly delivers are recorded, so framing can be driven byte by byte. `deliver` hands what one
// client sent to another as received bytes, so two ends can talk without sockets.
#pragma once

#include <string>
#include <vector>

#include "reliable_client.h"

namespace velmor::test {

struct RecordingClient final : BaseReliableClient {
  RecordingClient() {
    init_BaseReliableClient(this);
    setPacketHandler(this, &RecordingClient::on_packet, this);
    setDisconnectCB(this, &RecordingClient::on_disconnect, this);
  }
  ~RecordingClient() override {
    if (gone) *gone = true;
    uninit_BaseReliableClient(this);
  }
  void startReading() override {}
  void stopReading() override {}
  void sendRaw(const void* bytes, size_t length) override { sent.append(static_cast<const char*>(bytes), length); }
  int sendBufferSize() override { return 8192; }
  void enableFlowControl(int) override {}
  std::unique_ptr<InetAddress> peerAddress() override {
    return peerIP.empty() ? nullptr : alloc_InetAddressByIPPort(peerIP.c_str(), peerPort);
  }

  struct Frame {
    uint32_t command;
    std::string payload;
  };
  std::vector<Frame> frames;
  // Everything sent so far arrives at `to`.
  void deliver(BaseReliableClient* to) {
    std::string bytes;
    bytes.swap(sent);
    dealwithIncomingData(to, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  int disconnects = 0;
  std::string sent;
  bool* gone = nullptr;  // set when the client is freed
  std::string peerIP;
  uint16_t peerPort = 0;

 private:
  static void on_packet(void* self, BaseReliableClient*, CBasePacket* p) {
    static_cast<RecordingClient*>(self)->frames.push_back(
        {GetPktCommandID(p), std::string(reinterpret_cast<const char*>(GetPktData(p)), GetPktLength(p))});
  }
  static void on_disconnect(void* self, BaseReliableClient*) { ++static_cast<RecordingClient*>(self)->disconnects; }
};

}  // namespace velmor::test
