// The agent's cloud settings file (velmorCloud.conf: device token, reported interface and MAC
// address, the pairing password) and the pairing request that fills it. One mutex guards the
// loaded settings and the file; callers are the command service's connection threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

enum DeviceInfoKey : int {
  kDeviceKey = 0,
  kVelmorSsid = 1,
  kInterface = 2,
  kMqttUser = 3,
  kMqttPass = 4,
};

// The text of key `id`, or none (id outside 0..4, missing, not a string, file unusable).
std::optional<std::string> get_device_info(int id);
// Sets key `id` and rewrites the file (atomically, mode 0600). An id outside 0..4 changes nothing.
void set_device_info(int id, const std::string& text);
// Loads the file (comments allowed) or creates it with the five keys empty; false when the file
// exists but is not a JSON object.
bool load_device_info();
void save_device_info();
// Uses `path` from now on and drops what was loaded.
void set_device_info_path(const std::string& path);

// Where the pairing request goes and whom it trusts.
struct PairingSettings {
  std::string host;         // "name" or "name:port"
  std::string clientToken;  // the Velmor-CTK header
  std::string caFile;       // "" = the system store
};
void SetPairingSettings(const PairingSettings& settings);
PairingSettings GetPairingSettings();

// The device token the pairing server answers, or none. Blocks for at most 3 s of HTTPS.
std::optional<std::string> pairDevice(const std::string& host, const std::string& clientToken,
                                      const std::string& account, const std::string& pairingKey,
                                      const std::string& sid);

// Multipart upload of an event (nothing calls it). -1 without URL, else 0.
int upload_event(const char* url, const char* ignored, const char* event, const char* imagePath,
                 const char* context);

// "a/b c" -> "a%2Fb%20c": one URL path segment.
std::string percent_encode_segment(const std::string& text);

// Test seam: the interfaces with IPv4 addresses in the kernel's order, and an interface's
// hardware address. nullptr restores the ioctl-based ones.
using InterfaceListFn = std::function<std::optional<std::vector<std::string>>()>;
using HardwareAddressFn = std::function<std::optional<std::array<uint8_t, 6>>(const std::string&)>;
void SetInterfaceSource(InterfaceListFn list, HardwareAddressFn hwaddr);

}  // namespace velmor
