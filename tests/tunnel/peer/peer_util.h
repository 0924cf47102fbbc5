// Option parsing and printing shared by velmor-peer's modes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inet_address.h"

// "IP:PORT" with a dotted quad and a port of 1 to 65535; none otherwise.
std::unique_ptr<velmor::InetAddress> parse_ip_port(const std::string& text);
// Lower-case hex of even length (empty allowed) to bytes; false on anything else.
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes);
