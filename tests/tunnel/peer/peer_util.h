// Option parsing and printing shared by velmor-peer's modes.
#pragma once

#include <cstdint>
#include <memory>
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
