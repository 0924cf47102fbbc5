// Network control and device refresh helpers called by the JSON commands.
#include "network_control.h"

#include <cstring>

#include "base/util.h"
#include "cc/configuration.h"
#include "cc/version.h"
#include "controller.h"
#include "dravonlog.h"
#include "json_args.h"
#include "json_views.h"
#include "link/requests.h"
#include "link/send_engine.h"
#include "model/device_model.h"
#include "model/event_codes.h"
#include "model/records.h"
#include "nodes/nodes.h"
#include "service_state.h"


namespace {

constexpr int kPark = 0;
constexpr uint8_t kModuleZWave = 1;
constexpr uint8_t kAddAnyHighPowerNwi = 0xC1, kRemoveAny = 0x01;
constexpr uint8_t kLedAround = 17, kLedInclude = 8, kLedExclude = 4;
constexpr int32_t kMaxOffset = 14400;

void StartChange(RFDongle* m) {
  m->addnodestatus = 0;
  m->removenodestatus = 0;
  m->isnetworkchanging = 1;
}

// Node id 0 of the uid: the whole module.
bool IsDumpAll(RFDongle* m, uint16_t uid) {
  const bool all = GetDeviceIDFromGID(uid) == 0;
  DRAVON_LOG(4, TAG_API, "**********isDumpAll %d\n", all ? 1 : 0);
  (void)m;
  return all;
}

void CopyMap(char (&dst)[64], const char* text) {
  memset(dst, 0, sizeof dst);
  strncpy(dst, text, sizeof dst - 1);
}

void RefreshOffsets(int32_t (&offsets)[8], std::array<std::atomic<int32_t>, 9>& copy) {
  for (int i = 0; i < 8; ++i) {
    if (offsets[i] < -kMaxOffset || offsets[i] > kMaxOffset) offsets[i] = 0;
    copy[i + 1] = offsets[i];
  }
}

}  // namespace

int ControlHandlerLearn(uint16_t uid, uint8_t mode) {
  RFDongle* m = GetDongleFromGlobalDeviceID(uid);
  if (!m) {
    DRAVON_LOG(6, TAG_API, "%s dongle is NULL. gid:%d\n", __func__, uid);
    return EVENT_INVALID_UID;
  }
  if (IsDongleRFBusy(m)) return EVENT_RF_BUSY;
  if (m->type != kModuleZWave) return EVENT_OK;
  if (m->isrealprimary && GetTotalDeviceCount(m) >= 2) return EVENT_INTERNAL_ERROR;
  StartChange(m);
  m->learnnodestatus = 1;
  SendZWaveStartLearnCmd(m, mode);
  return EVENT_OK;
}

int ControlHandlerIncludeOrExclude(uint16_t uid, int include) {
  RFDongle* m = GetDongleFromGlobalDeviceID(uid);
  if (!m) {
    DRAVON_LOG(6, TAG_API, "leave %s dongle is NULL. gid:%d\n", __func__, uid);
    return EVENT_INVALID_UID;
  }
  int res = EVENT_OK;
  if (IsDongleRFBusy(m)) {
    res = EVENT_RF_BUSY;
  } else if (m->type != kModuleZWave) {
    res = EVENT_OK;
  } else if (m->issecondary && !m->issuc && !m->isbridge) {
    res = EVENT_INTERNAL_ERROR;
  } else {
    StartChange(m);
    m->learnnodestatus = 0;
    ctl().m0.gSystemLedAround = include ? kLedInclude : kLedExclude;
    if (RFDongle* sys = gpSystemDongle.load()) SendSystemLedCommonCmd(sys, kLedAround, ctl().m0.gSystemLedAround);
    if (include)
      SendZWaveBindDeviceCmd(m, kAddAnyHighPowerNwi);
    else
      SendZWaveDeleteDeviceCmd(m, kRemoveAny);
  }
  DRAVON_LOG(2, TAG_API, "res:%d, isP:%d, isB:%d\n", res, m->isrealprimary.load(), m->isbridge.load());
  return res;
}

void RefreshAllDevice(RFDongle* m, uint16_t uid) {
  const bool all = IsDumpAll(m, uid);
  if (!m) return;
  if (all) {
    const int count = static_cast<int>(GetDeviceList(m).size());
    ctl().polling.getswitch_count = 0;
    ctl().polling.getswitch_flag = static_cast<uint8_t>(count);
    DRAVON_LOG(4, TAG_API, "**********count %d\n", count);
  } else if (GetDeviceFromDongle(m, uid)) {
    SendQueryDeviceBasicandMeter(m, uid, kPark);
  }
}

void RefreshAllDeviceversion(RFDongle* m, uint16_t uid) {
  const bool all = IsDumpAll(m, uid);
  if (!m) return;
  if (!all) {
    if (GetDeviceFromDongle(m, uid)) {
      SendZWaveVersionGet(kPark, uid);
      DRAVON_LOG(4, TAG_API, "get zw version**count  gid %d \n", uid);
    }
    return;
  }
  const auto devices = GetDeviceList(m);
  DRAVON_LOG(4, TAG_API, "**********count %d\n", static_cast<int>(devices.size()));
  int index = 0;
  for (const auto& d : devices) {
    if (GetDeviceIDFromGID(d->gid) != 0 && d->battery == 255) {
      SendZWaveVersionGet(kPark, d->gid);
      DRAVON_LOG(4, TAG_API, "get zw version**count index=%d, gid %d \n", index, d->gid);
    }
    ++index;
  }
}

void ReadAllDeviceAssociation(RFDongle* m, uint16_t uid) {
  const bool all = IsDumpAll(m, uid);
  if (!m) return;
  if (!all) {
    if (GetDeviceFromDongle(m, uid)) SendQueryDeviceGroup(m, uid, kPark);
    return;
  }
  const auto devices = GetDeviceList(m);
  DRAVON_LOG(4, TAG_API, "**********count %d\n", static_cast<int>(devices.size()));
  int index = 0;
  for (const auto& d : devices) {
    if (GetDeviceIDFromGID(d->gid) != 0 && d->battery == 255) {
      SendQueryDeviceGroup(m, d->gid, kPark);
      DRAVON_LOG(4, TAG_API, "**********count index=%d, gid %d \n", index, d->gid);
    }
    ++index;
  }
}

int SetMapText(RFDongle* m, uint16_t uid, const json_t* value) {
  if (!json_is_string(value)) return EVENT_UNKNOWN_COMMAND;
  const char* text = json_string_value(value);
  const uint8_t node = GetDeviceIDFromGID(uid);
  char stored[64];
  if (node != 0 && node != m->nodeid) {
    DevInfoPtr d = GetDeviceFromDongle(m, uid);
    if (!d) return EVENT_INVALID_UID;
    std::lock_guard<std::recursive_mutex> g(d->channelsLock);  // the database writer reads it under the lock
    CopyMap(d->map, text);
    memcpy(stored, d->map, sizeof stored);
  } else {
    CopyMap(m->map, text);
    memcpy(stored, m->map, sizeof stored);
  }
  const size_t len = strnlen(stored, sizeof stored);
  DongleAddResponseMsg(m, EVENT_SET_MAP, uid, 0, static_cast<int>(len), reinterpret_cast<const uint8_t*>(stored));
  return EVENT_OK;
}

void SetConfigs(RFDongle* m, uint16_t uid, const json_t* list, uint8_t ep) {
  DevInfoPtr d = m ? GetDeviceFromDongle(m, uid) : nullptr;
  ChInfoPtr ch = GetChannelFromDevice(d, ep);
  if (!ch) return;
  const uint8_t functype = ReadLocked(*d, ch->functype);
  DRAVON_LOG(2, TAG_API, "1. SendZWaveConfigurationSet gid:%d, chid:%d pChInfo->functionType %d\n", uid, ep,
             functype);
  if (!json_is_array(list)) return;
  DRAVON_LOG(2, TAG_API, "1.1 json_array_size gid:%d, chid:%d count %d\n", uid, ep,
             static_cast<int>(json_array_size(list)));
  for (size_t i = 0; i < json_array_size(list); ++i) {
    const json_t* e = json_array_get(list, i);
    const char* key = CommonGetJsonString(e, "key");
    const char* val = CommonGetJsonString(e, "val");
    const char* sz = CommonGetJsonString(e, "size");
    if (!key || !val) continue;
    const int id = MyAtoI(key, -1), value = MyAtoI(val, -1);
    int size = 0;  // no size given nor stored: picked from the value
    if (sz) {
      size = MyAtoI(sz, -1);
    } else if (id >= 0) {
      if (auto info = GetConfigurationInfo(ch.get(), static_cast<uint32_t>(id))) size = static_cast<int>(info->size);
    }
    if (id < 0) continue;
    DRAVON_LOG(2, TAG_API, "2. SendZWaveConfigurationSet ID:%d, Val:%d size:%d\n", id, value, size);
    if (functype == 35 && ep > 0) {
      SendZWaveChannelConfigurationSet(kPark, uid, ep, static_cast<uint8_t>(id), 0, value, static_cast<uint8_t>(size));
      SendZWaveChannelConfigurationGet(kPark, uid, ep, static_cast<uint8_t>(id));
      DRAVON_LOG(2, TAG_API, "2. SendZWaveChannelConfigurationSet ID:%d, Val:%d chid:%d size:%d\n", id, value, ep,
                 size);
    } else {
      SendZWaveConfigurationSet(kPark, uid, static_cast<uint8_t>(id), 0, value, static_cast<uint8_t>(size));
      SendZWaveConfigurationGet(kPark, uid, static_cast<uint8_t>(id));
      DRAVON_LOG(4, TAG_API, "2. SendZWaveConfigurationGet ID:%d, Val:%d size:%d\n", id, value, size);
    }
  }
}

void GetConfigs(RFDongle* m, uint16_t uid, const json_t* list, uint8_t ep) {
  DevInfoPtr d = m ? GetDeviceFromDongle(m, uid) : nullptr;
  ChInfoPtr ch = GetChannelFromDevice(d, ep);
  if (!ch || !json_is_array(list)) return;
  const uint8_t functype = ReadLocked(*d, ch->functype);
  for (size_t i = 0; i < json_array_size(list); ++i) {
    const char* key = CommonGetJsonString(json_array_get(list, i), "key");
    const int id = key ? MyAtoI(key, -1) : -1;
    if (id < 0) continue;
    if (functype == 35 && ep > 0) {
      SendZWaveChannelConfigurationGet(kPark, uid, ep, static_cast<uint8_t>(id));
      DRAVON_LOG(2, TAG_API, "2. SendZWaveChannelConfigurationGet ID:%d, chid:%d \n", id, ep);
    } else {
      SendZWaveConfigurationGet(kPark, uid, static_cast<uint8_t>(id));
      DRAVON_LOG(2, TAG_API, "2. SendZWaveConfigurationGet ID:%d, \n", id);
    }
  }
}

void RefreshSunriseOffsets(RFDongle* m) {
  if (m) RefreshOffsets(m->sunriseOffset, svc().views.sunrise_ch);
}

void RefreshSunsetOffsets(RFDongle* m) {
  if (m) RefreshOffsets(m->sunsetOffset, svc().views.sunset_ch);
}
