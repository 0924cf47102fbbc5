// Option parsing and printing shared by velmor-peer's modes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inet_address.h"

// "IP:PORT" with a dotted quad and a port of 1 to 65535; none otherwise.
std::unique_ptr<velmor::InetAddress> parse_ip_port(const std::string& text);
// "L:R", two ports of 1 to 65535.
bool parse_port_pair(const std::string& text, uint16_t* left, uint16_t* right);
// A port of 1 to 65535.
bool parse_port(const std::string& text, uint16_t* port);
// "0" to "6": the kit prints its log lines up to that level; false on anything else.
bool set_log_level(const std::string& text);
// Reads host.json (host) or client.json into the kit's settings; false when it does not parse.
bool read_role_config(const std::string& path, bool host);
// Blocks SIGTERM and SIGINT in this thread and the threads it starts later.
void block_stop_signals();
// Waits for SIGTERM or SIGINT (blocked first), or until `done` returns true (checked every 50 ms).
void wait_stop_signal(bool (*done)());

// Lower-case hex of even length (empty allowed) to bytes; false on anything else.
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes);

// The options several modes take. A mode names the ones it takes; the others stay unknown to it.
enum SharedOption : unsigned {
  kOptSid = 1 << 0,       // --sid SID
  kOptControl = 1 << 1,   // --control IP:PORT
  kOptRelay = 1 << 2,     // --relay IP:PORT
  kOptTimeout = 1 << 3,   // --timeout MS
  kOptAllow = 1 << 4,     // --allow PORT, repeated
  kOptLocalIP = 1 << 5,   // --local-ip IP, repeated
  kOptConfig = 1 << 6,    // --config DIR
  kOptLogLevel = 1 << 7,  // --log-level L (set at once)
};

struct SharedOptions {
  std::string sid, config;
  std::unique_ptr<velmor::InetAddress> control, relay;
  long timeout = 10000;
  std::optional<std::vector<std::string>> locals;
  std::vector<uint16_t> allowed;
};

// A mode's own options: none when `opt` is not one of them, "" when taken, else the error text.
using OwnOptions = std::function<std::optional<std::string>(const std::string& opt, const std::string& value)>;

// Walks argv[1..] as "--option VALUE" pairs, each to `own` or to the shared options in `shared`.
// Returns "" when all are taken, else the error text for the mode's usage line ("missing value or
// unknown option X", "bad --X", "unknown option X").
std::string parse_options(int argc, char** argv, unsigned shared, SharedOptions* options, const OwnOptions& own);

// Sets up the process for a mode that prints events: stdout line-buffered, SIGPIPE ignored.
void start_printing();
