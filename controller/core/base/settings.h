// Board-specific names of the controller daemon, read once from <root>/etc/dravon-sdk.conf
// ("key=value" lines); a missing file or key keeps the board's value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SdkSettings {
  // The serial port shared with the auxiliary controller.
  std::string systemPort = "/dev/ttyS0";
  // The 7 bytes the auxiliary controller's watchdog expects in front of the time-out.
  std::vector<uint8_t> watchdogGuard = {0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A};
  // Program that wakes the watchdog after a crash, with its arguments.
  std::vector<std::string> watchdogWakeup = {"killall", "-SIGUSR1", "sysguard"};
  // Users (names or numbers) whose processes may send the JSON command signals: the gateway's
  // daemons run as root, the web server as www-data.
  std::vector<std::string> commandSignalUsers = {"root", "www-data"};
  // The longest JSON command text (bytes) the bus entry hands to the parser; a longer one is
  // refused unparsed.
  size_t jsonCommandMax = 64 * 1024;
  // The most jobs each of a module's job queues (quick, extra) holds; a job beyond it is refused.
  size_t jobQueueMax = 4096;
  // The network interface whose MAC address the interface report shows.
  std::string lanInterface = "eth2.2";
  // The interfaces WS-Discovery joins its group and probes on (cameras live on the board's LAN);
  // "*" alone: every IPv4 multicast interface.
  std::vector<std::string> discoveryInterfaces = {"eth2.2"};

  static const SdkSettings& get();
  // Reads the file again (tests).
  static void reload();
  static SdkSettings parse(const std::string& text);
};
