// The shape every command-class file has (cc/<class>.h and .cpp): the class's commands named in its
// header, its senders, its report handlers, and its rows of the dispatch table, which cc/dispatch.cpp
// joins into one table (rows.h lists each file's contribution). Adding a class is copying a file.
//
// Senders fill a command record for the node and hand it to the send engine, or wrap it for one of
// the node's end points (multi_channel.h). The send engine adds transmit options, callback ids, S0
// and CRC-16 and decides between sending now and parking for a sleeping node. Every sender returns
// the send engine's result (SendResult in link/send_engine.h); its first argument, sendNow, sends
// even to a sleeping node, 0 lets the engine decide.
//
// Handlers run on the serial thread with the record of one unwrapped command: data[0] the class,
// data[1] the command, data[2] the first parameter; `length` bytes are valid and the rest is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "cc/command_classes.h"

struct RFDongle;
struct DevInfo;
struct ChInfo;
struct CmdInfo;

// What a handler is given: the module, the device and channel the command came from, its record.
struct CcContext {
  RFDongle* module;
  DevInfo* dev;
  ChInfo* ch;
  const CmdInfo* rec;
};

constexpr int kAnyCommand = -1;

// One row of the dispatch table: (class, command) -> handler. Lengths count from the class byte.
struct CcRow {
  uint8_t cc;
  int cmd;            // kAnyCommand: every command of the class without a row of its own
  uint8_t minLength;  // record bytes up to the last field the handler reads at a fixed position
  void (*handle)(const CcContext&);
};

// The rows one file contributes.
struct CcRowList {
  const CcRow* rows;
  size_t count;
};
template <size_t N>
constexpr CcRowList RowsOf(const CcRow (&rows)[N]) {
  return {rows, N};
}

// The gateway's answer to a node's question about itself (serial thread): `bytes` for the asking
// node, sent by the quick job worker at once, even to a sleeping node.
void AnswerNode(RFDongle* module, const CmdInfo* question, std::initializer_list<uint8_t> bytes);
void AnswerNode(RFDongle* module, const CmdInfo* question, const uint8_t* bytes, size_t n);

// A Get the node is asked for from the serial thread: it may not wait there for the report that
// only that thread can receive, so it goes out from the quick job worker, or is parked for a
// sleeping node.
void AskNodeLater(RFDongle* module, uint16_t gid, uint8_t cc, uint8_t cmd);

namespace ccsend {

constexpr const char* kTag = "ZW_CMD_WRAP";

// Fills `cmd` with `n` command bytes (at most 128) for gid, end point 0.
void Fill(CmdInfo* cmd, uint16_t gid, const uint8_t* bytes, size_t n);
void Fill(CmdInfo* cmd, uint16_t gid, std::initializer_list<uint8_t> bytes);

uint8_t ToNode(int sendNow, uint16_t gid, const uint8_t* bytes, size_t n);
uint8_t ToNode(int sendNow, uint16_t gid, std::initializer_list<uint8_t> bytes);
uint8_t ToEndPoint(int sendNow, uint16_t gid, uint8_t ep, const uint8_t* bytes, size_t n);
uint8_t ToEndPoint(int sendNow, uint16_t gid, uint8_t ep, std::initializer_list<uint8_t> bytes);

}  // namespace ccsend
