// The event log: the last 200 handled device events and sent pushes, numbered from 1 at every
// start; the event filters that keep events from the "recent" signal; and the "recent" text with
// the newest entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/config_json.h"
#include "app/records.h"

namespace app {

constexpr int kEventLogMax = 200;
// The longest payload text an entry keeps: the log's texts ("jsongeteventbyseq", "recent") then stay
// well within what one bus message carries, whatever the payloads.
constexpr size_t kEventPayloadMax = 4096;
constexpr int64_t kEventPushSent = 5032;

// Appends one entry built from the event and what is known of its device and channel (either may
// be missing); the oldest entry goes when 200 are kept. A payload longer than kEventPayloadMax is
// left out of the entry (logged). Returns a copy of the entry: the log's own may be removed by
// another thread's append at any time. Takes eventLog_mutex.
Owned<EventLog> addEventLog(int64_t eventCode, int64_t gid, int64_t chID, const std::optional<std::string>& payload,
                            const GetDev_dev* device, const GetDev_channel* channel);
// A deep copy of an entry.
Owned<EventLog> copyEventLog(const EventLog& entry);

// The first filter whose members are each negative or equal to the event's; the caller holds
// eventFilter_mutex.
const EventFilter* filterEvent(const RecordList<EventFilter>& filters, int64_t uid, int64_t channel, int64_t eventCode);

// The newest `n` entries, newest first; the caller holds eventLog_mutex.
JsonPtr eventLogsToJsonGetRecent(const RecordList<EventLog>& log, uint32_t n);
// The "recent" text: {"send.dat_ts", "mac", "eventLog": the newest recentLogNum entries}. Takes
// eventLog_mutex.
std::string genRecentEvent();

// Records a push handed to a phone (entry 5032 with {"email","msg","uuid"}) and sends "recent";
// nothing for a phone without an e-mail address or without a message.
void addPushRecentEvent(const RegDevice* phone, const std::optional<std::string>& message, const std::string& uuid);

}  // namespace app
