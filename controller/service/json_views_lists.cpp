// The "datas" lists of the association, configuration, link and user-code commands, built from what
// the report handlers stored per channel. Each list takes only its own list's lock, a channel's own
// fields are read under its device's channel lock; values are decimal texts unless a key says otherwise.
#include <algorithm>
#include <mutex>
#include <string>

#include "base/util.h"
#include "controller.h"
#include "dravonlog.h"
#include "json_args.h"
#include "json_views.h"
#include "model/device_model.h"
#include "model/records.h"
#include "safe_text.h"

namespace {

json_t* Dec(long long v) { return json_string(std::to_string(v).c_str()); }

// What a User Code Get leaves in the last answer until a report comes.
constexpr uint8_t kNoUser = 0, kNoReport = 254;

ChInfoPtr BaseChannelOf(RFDongle* m, uint16_t uid) {
  DevInfoPtr d = m ? GetDeviceFromDongle(m, uid) : nullptr;
  return d ? GetBaseChannel(d) : nullptr;
}

struct UserCodeAnswer {
  uint8_t code[10] = {};
  int size = 0;
  uint8_t status = kNoReport;
};

UserCodeAnswer GetUsercodeAnswer(RFDongle* m, uint16_t uid, uint8_t userId) {
  UserCodeAnswer a;
  auto& u = ctl().usercode;
  {
    std::lock_guard<std::mutex> g(u.usercodeReadLock);
    if (u.userID.load() == userId || u.userID.load() == kNoUser) {
      std::copy(std::begin(u.usercode_read), std::end(u.usercode_read), a.code);
      a.size = std::min<int>(u.usercodesize.load(), sizeof a.code);
      a.status = u.userIDstatus.load();
      return a;
    }
  }
  ChInfoPtr base = BaseChannelOf(m, uid);
  if (!GetUsercodeValue(base.get(), userId, a.code, &a.status)) return a;
  while (a.size < static_cast<int>(sizeof a.code) && a.code[a.size] != 0) ++a.size;
  return a;
}

}  // namespace

JsonPtr GetAssocJsonArray(RFDongle* m, uint16_t uid, uint8_t groupId) {
  JsonPtr a(json_array());
  ChInfoPtr base = BaseChannelOf(m, uid);
  AssociationGroupPtr group = base ? GetZWaveGroupInfo(base.get(), groupId) : nullptr;
  DRAVON_LOG(3, TAG_API, "#2  gid %d GroupID %d group %s\n", uid, groupId, group ? "found" : "missing");
  if (!group) return a;
  const std::vector<AssociationMember> members = GetGroupNodes(group.get());
  long long key = 0;
  for (const AssociationMember& member : members) {
    json_t* o = json_object();
    json_object_set_new(o, "key", Dec(++key));
    json_object_set_new(o, "uid", Dec(member.gid));
    json_object_set_new(o, "chid", Dec(member.endPoint));
    json_array_append_new(a.get(), o);
  }
  const uint8_t max = GetGroupCapacity(group.get());
  if (max != 0) {
    json_t* o = json_object();
    json_object_set_new(o, "key", Dec(key + 1));
    json_object_set_new(o, "maxnumber", Dec(max));
    json_array_append_new(a.get(), o);
  }
  DRAVON_LOG(3, TAG_API, "#3  gid %d GroupID %d members %d\n", uid, groupId, static_cast<int>(members.size()));
  return a;
}

JsonPtr GetUsercodeJsonArray(RFDongle* m, uint16_t uid, uint8_t userId, uint8_t* status) {
  JsonPtr a(json_array());
  const UserCodeAnswer answer = GetUsercodeAnswer(m, uid, userId);
  *status = answer.status;
  DRAVON_LOG(3, TAG_API, "#2  gid %d usercode size  %d\n", uid, answer.size);
  if (!BaseChannelOf(m, uid)) return a;
  DRAVON_LOG(3, TAG_API, "#2.1  gid %d usercode size  %d\n", uid, answer.size);
  for (int i = 1; i <= answer.size; ++i) {
    json_t* o = json_object();
    json_object_set_new(o, "key", Dec(i));
    json_object_set_new(o, "code", Dec(answer.code[i - 1]));
    json_array_append_new(a.get(), o);
  }
  return a;
}

JsonPtr GetUsercodeListJson(RFDongle* m, uint16_t uid, uint8_t endPoint, json_t* control) {
  JsonPtr a(json_array());
  DevInfoPtr d = m ? GetDeviceFromDongle(m, uid) : nullptr;
  ChInfoPtr ch = GetChannelFromDevice(d, endPoint);
  if (!ch) return a;
  for (const UsercodeInfo& c : GetUsercodeList(ch.get())) {
    json_t* o = json_object();
    json_object_set_new(o, "userID", json_integer(c.userID));
    json_object_set_new(o, "status", json_integer(c.status));
    const std::string password = ValidUtf8(c.code, sizeof c.code);
    if (!password.empty()) json_object_set_new(o, "password", json_string(password.c_str()));
    json_array_append_new(a.get(), o);
  }
  std::lock_guard<std::recursive_mutex> g(d->channelsLock);
  if (control && ch->sensorType == SENSOR_TYPE_USERCODE)
    json_object_set_new(control, "usernum", json_integer(ch->valueArea[0]));
  return a;
}

JsonPtr GetGroupNumberJsonArray(RFDongle* m, uint16_t uid, int count) {
  JsonPtr a(json_array());
  DRAVON_LOG(3, TAG_API, "#2  gid %d Group Number  %d\n", uid, count);
  if (!BaseChannelOf(m, uid)) return a;
  DRAVON_LOG(3, TAG_API, "#2  gid %d Group Number  %d\n", uid, count);
  json_t* o = json_object();
  json_object_set_new(o, "val", Dec(count));
  json_array_append_new(a.get(), o);
  return a;
}

JsonPtr GetConfigJsonArray(RFDongle* m, uint16_t uid, uint8_t endPoint, const json_t* list) {
  JsonPtr a(json_array());
  DevInfoPtr d = m ? GetDeviceFromDongle(m, uid) : nullptr;
  ChInfoPtr ch = GetChannelFromDevice(d, endPoint);
  if (!ch) return a;
  auto add = [&a](long long id, long long val) {
    json_t* o = json_object();
    json_object_set_new(o, "key", Dec(id));
    json_object_set_new(o, "val", Dec(val));
    json_array_append_new(a.get(), o);
  };
  if (!list) {
    for (const ConfigurationInfo& c : GetConfigurationList(ch.get())) add(c.parameterId, c.value);
    return a;
  }
  if (!json_is_array(list)) return a;
  for (size_t i = 0; i < json_array_size(list); ++i) {
    const char* key = CommonGetJsonString(json_array_get(list, i), "key");
    const int id = key ? MyAtoI(key, -1) : -1;
    if (id < 0) continue;
    const int32_t val = GetConfigurationValue(ch.get(), static_cast<uint32_t>(id));
    DRAVON_LOG(3, TAG_API, "Get CFG id:%d, val:%d\n", id, val);
    add(id, val);
  }
  return a;
}

JsonPtr GetLinkJsonArray(RFDongle* m, uint16_t uid, const json_t* list) {
  JsonPtr a(json_array());
  if (!BaseChannelOf(m, uid) || !json_is_array(list)) return a;
  for (size_t i = 0; i < json_array_size(list); ++i) {
    const char* key = CommonGetJsonString(json_array_get(list, i), "key");
    const int id = key ? MyAtoI(key, -1) : -1;
    if (id <= 0) continue;
    json_t* o = json_object();
    json_object_set_new(o, "key", Dec(id));
    json_array_append_new(a.get(), o);
  }
  return a;
}
