// The camera agent's one setting, the portal it asks for the bootstrap program, read from
// <root>/etc/tavlo_init.conf ("key=value" lines).
#pragma once

#include <string>

// Unconfigured, the portal host is a name that never resolves: nothing is fetched (and nothing run)
// until the installation names its portal.
inline constexpr const char* kDefaultPortalHost = "portal.tavlo.invalid";
inline constexpr int kDefaultPortalPort = 80;

struct PortalSettings {
  std::string portalHost = kDefaultPortalHost;  // "portal_host"
  int portalPort = kDefaultPortalPort;          // "portal_port", 1 to 65535
};

// Reads the file on every call (it is a few bytes, and URLs are built once a minute); a missing file
// or a bad value keeps the default.
PortalSettings loadPortalSettings();
