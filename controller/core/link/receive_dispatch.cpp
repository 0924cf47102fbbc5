// Receive dispatch of Serial API frames: one table from function id to the frame's minimum size and
// its handler, and the completion step that ends the send engine's wait. Runs on the serial thread
// only. Every length that comes from the module is checked against the frame; a frame too short for
// its fields is dropped and logged. The handlers live with their concern: the module's facts with
// its bring-up (nodes/bring_up.cpp), the network procedures with inclusion (nodes/inclusion.cpp),
// memory and NVM with their requests (link/nvm.cpp), application commands in the command-class
// dispatch (cc/dispatch.cpp).
#include "link/receive_dispatch.h"

#include "cc/dispatch.h"
#include "dravonlog.h"
#include "link/nvm.h"
#include "link/send_engine.h"
#include "link/serial_api.h"
#include "link/serial_link.h"
#include "model/records.h"
#include "nodes/nodes.h"

namespace {

uint8_t At(const UartPacket* p, size_t i) { return i < p->frame.size() ? p->frame[i] : 0; }

void Completion(RFDongle* m, UartPacket* p) {
  uint16_t inFlightGid;
  uint8_t inFlightFunc, expects, isWCR, txDone, cc, cmd;
  {
    std::lock_guard<std::mutex> g(m->sendLock);
    inFlightGid = m->inFlightGid;
    inFlightFunc = m->inFlightFuncId;
    expects = m->expectsReply;
    isWCR = m->isWCR;
    txDone = m->txDone;
    cc = m->inFlightCc;
    cmd = m->inFlightCmd;
  }
  DRAVON_LOG(2, TAG_CORE, "g1:%d, g2:%d, isHandled:%d\n", inFlightGid, p->gid, 1);
  if (p->gid != inFlightGid) return;
  bool counts, report = false;
  if (p->funcId == FUNC_ID_APPLICATION_COMMAND_HANDLER) {
    // A send data ends at its transmit callback: a command the node sends before it (a report of
    // an earlier Set) must not free the link while the module still transmits.
    if (isWCR)
      counts = IsGotZWaveCCResponse(cc, cmd, At(p, 7), At(p, 8));
    else
      counts = inFlightFunc != FUNC_ID_ZW_SEND_DATA || txDone;
    report = true;
  } else {
    counts = expects && p->funcId == inFlightFunc && p->funcId != FUNC_ID_ZW_SEND_DATA;
  }
  if (!counts) return;
  DRAVON_LOG(2, TAG_CORE, "%s Got Command Response, CmdResp:%d, SerialResp:%d\n", __func__, report ? 1 : 0,
             report ? 0 : 1);
  CompleteInFlight(m);
}

// False when the command length claims more bytes than the frame holds before its checksum: such a
// command is dropped and ends no wait.
bool HandleAppCmd(RFDongle* m, UartPacket* p) {
  const size_t room = p->frame.size() - 8;
  if (p->frame[6] > room) {
    DRAVON_LOG(5, TAG_CORE, "application command length %d in a frame with room for %d, dropped\n", p->frame[6],
               static_cast<int>(room));
    return false;
  }
  if (m->isnetworkchanging) {
    DRAVON_LOG(2, TAG_CORE, "$$$ Skip SERIAL_API_APP_CMD_HANDLER netowrk is changing.\n");
    return true;
  }
  RemoveBlackDevice(m, p->gid);
  HandleZWaveAppCmd(m, p);
  return true;
}

bool IsResponse(const UartPacket* p) { return p->frame[2] == RESPONSE; }

// What a handler tells the dispatch: go on to the completion step, or end with the handler.
enum class Then { complete, end };

struct FuncRow {
  uint8_t func;
  // Minimum frame size (SOF to checksum) of a request and of a response for the fields the handler
  // reads.
  uint8_t minRequest, minResponse;
  Then (*handle)(RFDongle* m, UartPacket* p);  // null: only the completion step
};

template <void (*F)(RFDongle*, UartPacket*)>
Then Run(RFDongle* m, UartPacket* p) {
  F(m, p);
  return Then::complete;
}

template <int isAdd>
Then AddOrRemove(RFDongle* m, UartPacket* p) {
  HandleAddOrRemoveDevice(m, p, isAdd);
  return Then::complete;
}

const FuncRow kFuncRows[] = {
    {FUNC_ID_SERIAL_API_GET_INIT_DATA, 8, 8, Run<HandleModuleVer>},
    {FUNC_ID_APPLICATION_COMMAND_HANDLER, 10, 10,
     [](RFDongle* m, UartPacket* p) { return HandleAppCmd(m, p) ? Then::complete : Then::end; }},
    {FUNC_ID_ZW_GET_CONTROLLER_CAPABILITIES, 6, 6, Run<HandleControllerCapabilities>},
    {FUNC_ID_ZW_SET_RF_RECEIVE_MODE, 5, 5, nullptr},
    {FUNC_ID_ZW_SEND_NODE_INFORMATION, 5, 5, nullptr},
    {FUNC_ID_ZW_GET_VERSION, 18, 18, Run<HandleSerialApiVer>},
    {FUNC_ID_ZW_RF_POWER_LEVEL_SET, 5, 5, nullptr},
    {FUNC_ID_MEMORY_GET_ID, 10, 10, Run<HandleMemoryGetId>},
    {FUNC_ID_MEMORY_GET_BYTE, 5, 5, Run<HandleGetMemoryByte>},
    {FUNC_ID_MEMORY_PUT_BYTE, 5, 5, nullptr},
    {FUNC_ID_NVM_GET_ID, 5, 5, Run<HandleGetMemoryByte>},
    {FUNC_ID_NVM_EXT_READ_LONG_BUFFER, 5, 5, Run<HandleGetMemoryBuffer>},
    {FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER, 5, 5, nullptr},
    {FUNC_ID_NVM_EXT_READ_LONG_BYTE, 5, 5, Run<HandleGetMemoryByte>},
    {FUNC_ID_NVM_BACKUP_RESTORE, 6, 6, Run<HandleNvmBackupRestore>},
    {FUNC_ID_ZW_GET_NODE_PROTOCOL_INFO, 11, 11, Run<HandleNodeProtocolInfo>},
    {FUNC_ID_ZW_SET_DEFAULT, 5, 5, nullptr},
    {FUNC_ID_ZW_ASSIGN_RETURN_ROUTE, 5, 5, nullptr},
    {FUNC_ID_ZW_DELETE_RETURN_ROUTE, 5, 5, nullptr},
    {FUNC_ID_ZW_APPLICATION_UPDATE, 6, 6,
     [](RFDongle* m, UartPacket* p) {
       HandleApplicationUpdate(m, p);
       return Then::end;
     }},
    {FUNC_ID_ZW_ADD_NODE_TO_NETWORK, 7, 7, AddOrRemove<1>},
    {FUNC_ID_ZW_REMOVE_NODE_FROM_NETWORK, 7, 7, AddOrRemove<0>},
    {FUNC_ID_ZW_CONTROLLER_CHANGE, 7, 7, AddOrRemove<1>},
    {FUNC_ID_ZW_CREATE_NEW_PRIMARY, 7, 7, AddOrRemove<1>},
    {FUNC_ID_ZW_SET_LEARN_MODE, 7, 7, Run<HandleLearnMode>},
    {FUNC_ID_ZW_ENABLE_SUC, 5, 5, nullptr},
    {FUNC_ID_ZW_REQUEST_NETWORK_UPDATE, 7, 5,
     [](RFDongle* m, UartPacket* p) {
       if (!IsResponse(p)) HandleNetworkUpdateEnd(m, p);
       return Then::complete;
     }},
    {FUNC_ID_ZW_SET_SUC_NODE_ID, 5, 5, nullptr},
    {FUNC_ID_ZW_GET_SUC_NODE_ID, 6, 6,
     [](RFDongle* m, UartPacket* p) {
       m->sucid = p->frame[4];
       return Then::complete;
     }},
    {FUNC_ID_ZW_REQUEST_NODE_INFO, 5, 5, nullptr},
    {FUNC_ID_ZW_REMOVE_FAILED_NODE_ID, 7, 5,
     [](RFDongle* m, UartPacket* p) {
       if (!IsResponse(p)) m->removenodestatus = p->frame[5];
       return Then::complete;
     }},
    {FUNC_ID_ZW_IS_FAILED_NODE_ID, 5, 5,
     [](RFDongle* m, UartPacket* p) {
       m->failedNodeAnswer = p->frame[4];
       return Then::complete;
     }},
    {FUNC_ID_ZW_REPLACE_FAILED_NODE, 7, 5,
     [](RFDongle* m, UartPacket* p) {
       if (!IsResponse(p)) HandleFailedNodeReplaceEnd(m, p);
       return Then::complete;
     }},
    {FUNC_ID_ZW_RF_POWER_LEVEL_GET, 6, 6, Run<HandlePowerlevelGetResponse>},
    {FUNC_ID_ZW_TYPE_LIBRARY, 6, 6,
     [](RFDongle* m, UartPacket* p) {
       m->typeLibrary = p->frame[4];
       return Then::complete;
     }},
    {FUNC_ID_ZW_SEND_TEST_FRAME, 7, 7,
     [](RFDongle* m, UartPacket* p) {
       if (p->frame[5] == 0) ++m->testFramesAcked;
       return Then::complete;
     }},
};

const FuncRow* FindFunc(uint8_t func) {
  for (const auto& row : kFuncRows)
    if (row.func == func) return &row;
  return nullptr;
}

}  // namespace

void HandleZwaveSerialPacket(RFDongle* m, UartPacket* p) {
  if (!m || !p) {
    DRAVON_LOG(6, TAG_CORE, "leave %s dongle(%08X) or packet(%08X) is NULL. \n", __func__,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    return;
  }
  if (p->frame.size() < 5) {
    DRAVON_LOG(5, TAG_CORE, "frame of %d bytes too short, dropped\n", static_cast<int>(p->frame.size()));
    return;
  }
  DRAVON_LOG(2, TAG_CORE, "HandleZwaveSerialPacket cmd:0x%02X\n", p->funcId);
  // A bridge controller's application command carries one more byte (the destination node): the
  // plain form without it.
  if (p->funcId == FUNC_ID_APPLICATION_COMMAND_HANDLER_BRIDGE && p->frame.size() >= 7) {
    p->frame.erase(p->frame.begin() + 5);
    p->funcId = FUNC_ID_APPLICATION_COMMAND_HANDLER;
    p->frame[3] = FUNC_ID_APPLICATION_COMMAND_HANDLER;
  }
  const FuncRow* row = FindFunc(p->funcId);
  if (!row) {
    DRAVON_LOG(2, TAG_CORE, "g1:%d, g2:%d, isHandled:%d\n", m->inFlightGid, p->gid, 0);
    return;
  }
  if (p->frame.size() < (IsResponse(p) ? row->minResponse : row->minRequest)) {
    DRAVON_LOG(5, TAG_CORE, "frame 0x%02X of %d bytes too short for its fields, dropped\n", p->funcId,
               static_cast<int>(p->frame.size()));
    return;
  }
  if (row->handle && row->handle(m, p) == Then::end) return;
  Completion(m, p);
}
