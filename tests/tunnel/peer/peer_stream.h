// The stream modes of velmor-peer (kcp, lwtcp): one reliable client on a UDP socket bound to
// --local, talking to --peer, with the same options and output.
//   --local IP:PORT --peer IP:PORT [--send CMD:HEX]... [--send-file F] [--out F] [--echo]
// Prints "frame <cmd> <payload hex>" per received frame ("frame <cmd> <length>" above 64 bytes),
// "received <bytes>" at the command-1 frame that ends a file received into --out, and "disconnect"
// when the link ends; then frees the client and exits 0, as it does on SIGTERM. Once the link is up,
// --send frames go out, and --send-file sends the file as command-0 frames of up to 16 KiB, pausing
// from high to low water, then an empty command-1 frame; --echo sends every frame back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <uv.h>

#include "inet_address.h"
#include "reliable_client.h"
#include "udp_client.h"

struct StreamOptions {
  std::unique_ptr<velmor::InetAddress> local, peer;
  std::string role;  // modes that take --role: "connect" or "listen"
  std::string send_file, out_file;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sends;
  bool echo = false;
};

struct StreamPeer;
// Creates the mode's client on `udp`; a client with a handshake calls stream_up once it is done.
using MakeStreamClient = velmor::BaseReliableClient* (*)(StreamPeer* p, uv_loop_t* loop, velmor::CUDPClient* udp,
                                                         const StreamOptions& o);

// Parses the shared options (and --role when `roles` lists the accepted ones); 0, or the exit
// status 2 after the usage on standard error.
int parse_stream_options(const char* mode, int argc, char** argv, const std::vector<std::string>& roles,
                         StreamOptions* o);
// Runs the mode until the link ends or SIGTERM; the program's exit status. `up_at_once`: the link
// has no handshake and is up as soon as the client exists.
int run_stream_peer(const char* mode, StreamOptions& o, MakeStreamClient make, bool up_at_once);
// The link is up: reading is enabled, --send frames and the file go out.
void stream_up(StreamPeer* p);
