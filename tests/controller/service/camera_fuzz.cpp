// Fuzz target of the camera parsing: the first byte picks a WS-Discovery datagram (into the
// discovered list, then listed as "wslist" does) or an ONVIF answer (into a camera record's fields
// and a host name); the rest is the message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "onvif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  SoapPtr body(soap_parse_body(text, size - 1));
  if (!body) return 0;
  if (data[0] & 1) {
    OnvifConnection c;
    std::string name;
    OnvifTakeCapabilities(body.get(), &c);
    OnvifTakeHostname(body.get(), &name);
    OnvifTakeProfiles(body.get(), &c);
    if (c.deviceUri[sizeof c.deviceUri - 1] || c.mediaUri[sizeof c.mediaUri - 1] ||
        c.profileToken[sizeof c.profileToken - 1])
      __builtin_trap();  // a field without its NUL
    (void)soap_element_2string(body.get());
  } else {
    ws_devices_refresh();
    ws_device_add(body.get());
    json_t* list = ws_entry_2json(nullptr, 0);
    json_decref(list);
  }
  return 0;
}
