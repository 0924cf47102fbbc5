// Small helpers of the tunnel kit: local address lists, random ports, name look-up, decimal texts,
// token splitting, whole-file reads and writes, and the djb2 hash that keys the instance registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

struct InetAddress;

// IPv4 addresses of the machine's interfaces in the order the system reports them, at most 10.
std::vector<std::string> GetLocalIPList();
// Flags: 1 private ranges (10/8, 172.16/12, 192.168/16, 100.64/10), 2 every other address;
// 127.x is never kept.
std::vector<std::string> FilterIPList(const std::vector<std::string>& list, unsigned flags);
// GetLocalIPList filtered by FilterIPList, each address logged at level 4.
std::vector<std::string> GetFilterLocalIPList(unsigned flags);

// A port in [low, high) from /dev/urandom (low when high <= low). The first call seeds rand().
uint16_t GetRandomPort(uint16_t low, uint16_t high);
// "" for no name; the name itself when it starts with a digit; else the first IPv4 address of a
// look-up ("" when it fails).
std::string GetIPByHostName(const std::string& name);
// The first private address with a random port from 8192 to 65534; none without one.
std::unique_ptr<InetAddress> GetRandomLocalAddress();

uint64_t StrToINT64(const char* text);
uint32_t StringToInt(const char* text);
// Splits at every separator; empty pieces are kept (a trailing separator gives an empty last one).
std::vector<std::string> StringToken(const std::string& text, char separator);
std::string IntToString(int32_t n);
std::string Int64ToString(int64_t n);

int fileExists(const std::string& path);
// The whole file ("" when it cannot be opened). A link in the last component is not followed.
std::string readFile(const std::string& path);
// Replaces the file with `text` atomically, mode 0600 (these files hold private values); a link
// in its place is replaced, never followed. False when it could not be written.
bool writeFile(const std::string& path, const std::string& text);

// djb2 over the bytes up to the terminating zero, each taken as a signed char, in 32 bits.
uint32_t strTohash(const char* text);

}  // namespace velmor
