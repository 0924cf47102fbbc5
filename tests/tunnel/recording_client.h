// A reliable client without a transport: what it is asked to send is kept, and the frames the
// reassembly delivers are recorded, so framing can be driven byte by byte.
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
  ~RecordingClient() override { uninit_BaseReliableClient(this); }
  void startReading() override {}
  void stopReading() override {}
  void sendRaw(const void* bytes, size_t length) override { sent.append(static_cast<const char*>(bytes), length); }
  int sendBufferSize() override { return 8192; }
  void enableFlowControl(int) override {}
  std::unique_ptr<InetAddress> peerAddress() override { return nullptr; }

  struct Frame {
    uint32_t command;
    std::string payload;
  };
  std::vector<Frame> frames;
  int disconnects = 0;
  std::string sent;

 private:
  static void on_packet(void* self, BaseReliableClient*, CBasePacket* p) {
    static_cast<RecordingClient*>(self)->frames.push_back(
        {GetPktCommandID(p), std::string(reinterpret_cast<const char*>(GetPktData(p)), GetPktLength(p))});
  }
  static void on_disconnect(void* self, BaseReliableClient*) { ++static_cast<RecordingClient*>(self)->disconnects; }
};

}  // namespace velmor::test
