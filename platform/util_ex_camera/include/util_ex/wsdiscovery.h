// WS-Discovery of the support library: one UDP socket on port 3702 in the multicast group
// 239.255.255.250, joined on the chosen IPv4 multicast interfaces (and again when one comes up), and
// one receive thread that hands every message to the callback registered for its kind. Datagrams
// larger than kWsdMaxDatagram or not SOAP are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util_ex/soap.h"

struct wsdiscovery;

constexpr uint16_t kWsdPort = 3702;
constexpr const char* kWsdGroup = "239.255.255.250";
constexpr size_t kWsdMaxDatagram = 16 * 1024;
// wsdiscovery_sender's kind for a Probe.
constexpr int WSD_SEND_PROBE = 10;

// What a callback receives (on the receive thread; valid during the call only).
struct wsd_context {
  wsdiscovery* handle = nullptr;
  uint32_t addr = 0;             // the sender's IPv4 address, network order (0: none)
  uint16_t port = 0;             // the sender's UDP port, network order
  soap_element* body = nullptr;  // the message's SOAP Body (none for link changes)
  int linked = 0;                // link changes: 1 when an interface gained an IPv4 address
};

using wsd_callback = int (*)(wsd_context* context);

// Opens the socket, joins the group on the named interfaces (empty, or "*" alone: on every one) and
// starts the receive thread; none on failure (errno tells why). Callbacks registered later see the
// messages from then on.
wsdiscovery* wsdiscovery_init(const std::vector<std::string>& interfaces = {});
// Callbacks by message kind: ProbeMatches, Probe, Hello, every other message (Bye, Resolve, ...),
// and link changes (an interface gained an address; the group is joined there first).
int wsdiscovery_probematches_register(wsdiscovery* handle, wsd_callback cb);
int wsdiscovery_probe_register(wsdiscovery* handle, wsd_callback cb);
int wsdiscovery_hello_register(wsdiscovery* handle, wsd_callback cb);
int wsdiscovery_others_register(wsdiscovery* handle, wsd_callback cb);
int wsdiscovery_linked_register(wsdiscovery* handle, wsd_callback cb);
// Sends one message of `kind` (WSD_SEND_PROBE) to the group on every joined interface; 0 when it
// went out on at least one, -1 otherwise.
int wsdiscovery_sender(wsdiscovery* handle, int kind);
// Stops the receive thread (waits for a callback in progress); no callback runs afterwards.
void wsdiscovery_stop(wsdiscovery* handle);
// Stops when still running and releases the handle.
void wsdiscovery_close(wsdiscovery* handle);

// 0 when the link change of `context` brought an interface up (a probe is worth sending), 1 when it
// did not, -1 without a context.
int chainX_linked_check(const wsd_context* context);
