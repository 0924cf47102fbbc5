// The one shape every command-class sender has: fill a command record for the node and send it,
// or wrap it for one of the node's end points. Internal to the senders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "link/send_engine.h"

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
