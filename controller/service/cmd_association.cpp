// Association, configuration, scene-link and user-code keywords: they send the command classes to
// the device and answer from what its reports stored per channel. A list returned with a set shows
// the group as stored before the device's report. User codes go into replies only, never the log.
#include <cstring>

#include "cc/association.h"
#include "cc/user_code.h"
#include "controller.h"
#include "dravonlog.h"
#include "jobs/jobs.h"
#include "json_args.h"
#include "json_commands.h"
#include "json_views.h"
#include "model/device_model.h"
#include "model/records.h"
#include "network_control.h"

namespace {

constexpr int kPark = 0;
constexpr int32_t kNoMember = -1;

int32_t Arg(const JsonRequest& req, const char* key, int32_t dflt) { return CommonGetJsonInt(req.control, key, dflt); }
uint8_t Low(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

void PutDatas(JsonRequest& req, JsonPtr list) { json_object_set_new(req.replyControl, "datas", list.release()); }

DevInfoPtr Device(const JsonRequest& req) { return req.module ? GetDeviceFromDongle(req.module, req.gid) : nullptr; }
ChInfoPtr BaseChannel(const JsonRequest& req) { return GetBaseChannel(Device(req)); }

// The group members of "assciateuid": its node id and the group, as the set and remove commands take
// them.
struct AssocArgs {
  int32_t member;
  uint8_t node, group, endPoint;
};
AssocArgs ReadAssocArgs(const JsonRequest& req) {
  const int32_t member = Arg(req, "assciateuid", kNoMember);
  return {member, GetDeviceIDFromGID(static_cast<uint16_t>(member & 0xFFFF)), Low(Arg(req, "associategroup", 0)),
          Low(Arg(req, "chid", 0))};
}

// Sends the User Code Get that follows every set and answers by the set.
int AfterCodeSet(const JsonRequest& req, uint8_t userId, uint8_t setResult) {
  SendZWaveusercodeget(kPark, req.gid, userId);
  return SendAnswer(setResult);
}

}  // namespace

int cmdSetAssociate(JsonRequest& req) {
  const AssocArgs a = ReadAssocArgs(req);
  if (a.group == 0) return EVENT_OK;
  if (a.member != kNoMember) {
    SendZWaveAssociationAdd(kPark, req.gid, a.group, a.node);
    PutDatas(req, GetAssocJsonArray(req.module, req.gid, a.group));
    return EVENT_OK;
  }
  DevInfoPtr d = Device(req);
  if (GetChannelFromDevice(d, a.endPoint)) SendZWaveAssociationGet(kPark, req.gid, a.group);
  return EVENT_OK;
}

int cmdMutiChSetAssociate(JsonRequest& req) {
  const AssocArgs a = ReadAssocArgs(req);
  if (a.member != kNoMember) {
    SendZWaveChannelAssociationAdd(kPark, req.gid, a.group, a.node, a.endPoint);
    PutDatas(req, GetAssocJsonArray(req.module, req.gid, a.group));
    return EVENT_OK;
  }
  if (BaseChannel(req)) SendZWaveAssociationGet(kPark, req.gid, a.group);
  return EVENT_OK;
}

// A uid without device or base channel has no group count to check the group against: 102.
int cmdGetAssociate(JsonRequest& req) {
  const uint8_t group = Low(Arg(req, "associategroup", 0));
  DevInfoPtr d = Device(req);
  if (!GetBaseChannel(d)) return EVENT_INVALID_UID;
  if (group == 0 || group > GetDeviceMaxGroups(d.get())) return EVENT_OK;
  SendZWaveAssociationGet(kPark, req.gid, group);
  DRAVON_LOG(3, TAG_API, "#1  gid %d GroupID %d\n", req.uid, group);
  PutDatas(req, GetAssocJsonArray(req.module, req.gid, group));
  DRAVON_LOG(3, TAG_API, "#3  gid %d GroupID %d\n", req.uid, group);
  return EVENT_OK;
}

int cmdMutiChGetAssociate(JsonRequest& req) {
  const uint8_t group = Low(Arg(req, "associategroup", 0));
  SendZWaveChannelAssociationGet(kPark, req.gid, group);
  DRAVON_LOG(3, TAG_API, "#1  gid %d GroupID %d\n", req.uid, group);
  PutDatas(req, GetAssocJsonArray(req.module, req.gid, group));
  return EVENT_OK;
}

int cmdRemoveAssociate(JsonRequest& req) {
  const AssocArgs a = ReadAssocArgs(req);
  SendZWaveAssociationRemove(kPark, req.gid, a.group, a.node);
  PutDatas(req, GetAssocJsonArray(req.module, req.gid, a.group));
  return EVENT_OK;
}

int cmdMutiChRemoveAssociate(JsonRequest& req) {
  const AssocArgs a = ReadAssocArgs(req);
  SendZWaveChannelAssociationRemove(kPark, req.gid, a.group, a.node, a.endPoint);
  PutDatas(req, GetAssocJsonArray(req.module, req.gid, a.group));
  return EVENT_OK;
}

int cmdGetGroupNumber(JsonRequest& req) {
  DevInfoPtr d = Device(req);
  PutDatas(req, GetBaseChannel(d) ? GetGroupNumberJsonArray(req.module, req.gid, GetDeviceMaxGroups(d.get()))
                                  : JsonPtr(json_array()));
  return EVENT_OK;
}

int cmdGetAssociation(JsonRequest& req) {
  DRAVON_LOG(4, TAG_API, "get association status\n");
  ReadAllDeviceAssociation(req.module, req.gid);
  return EVENT_OK;
}

int cmdGetConfig(JsonRequest& req) {
  if (!req.module) return EVENT_OK;
  const uint8_t ep = Low(Arg(req, "chid", 0));
  const json_t* list = json_object_get(req.control, "datas");
  GetConfigs(req.module, req.gid, list, ep);
  PutDatas(req, GetConfigJsonArray(req.module, req.gid, ep, list));
  return EVENT_OK;
}

int cmdSetConfig(JsonRequest& req) {
  if (!req.module) return EVENT_OK;
  SetConfigs(req.module, req.gid, json_object_get(req.control, "datas"), Low(Arg(req, "chid", 0)));
  return EVENT_OK;
}

int cmdGetLink(JsonRequest& req) {
  if (!req.module) return EVENT_OK;
  json_object_set_new(req.replyControl, "chains",
                      GetLinkJsonArray(req.module, req.gid, json_object_get(req.control, "datas")).release());
  return EVENT_OK;
}

int cmdLinkNoAction(JsonRequest&) { return EVENT_OK; }

int cmdUsercodePut(JsonRequest& req) {
  const uint8_t userId = Low(Arg(req, "userID", -1));
  const uint8_t r = SendZWaveusercodeput(kPark, req.gid, userId, CommonGetJsonString(req.control, "password"));
  return AfterCodeSet(req, userId, r);
}

int cmdUsercodeSet(JsonRequest& req) {
  const uint8_t userId = Low(Arg(req, "userID", -1));
  uint8_t digits[6];
  static const char* const kDigitKeys[6] = {"code1", "code2", "code3", "code4", "code5", "code6"};
  for (int i = 0; i < 6; ++i) digits[i] = Low(Arg(req, kDigitKeys[i], -1));
  const uint8_t r = SendZWaveusercodeset(kPark, req.gid, userId, Low(Arg(req, "codenum", -1)), digits);
  return AfterCodeSet(req, userId, r);
}

int cmdUsercodeRemove(JsonRequest& req) {
  const uint8_t userId = Low(Arg(req, "userID", -1));
  const uint8_t zeros[6] = {};
  return AfterCodeSet(req, userId, SendZWaveusercodeset(kPark, req.gid, userId, 6, zeros));
}

int cmdUsercodeGet(JsonRequest& req) {
  const uint8_t userId = Low(Arg(req, "userID", -1));
  auto& u = ctl().usercode;
  {
    std::lock_guard<std::mutex> g(u.usercodeReadLock);
    memset(u.usercode_read, 0, sizeof u.usercode_read);
  }
  SendZWaveusercodeget(kPark, req.gid, userId);
  uint8_t status;
  PutDatas(req, GetUsercodeJsonArray(req.module, req.gid, userId, &status));
  json_object_set_new(req.replyControl, "userID", json_integer(userId));
  json_object_set_new(req.replyControl, "status", json_integer(status));
  return EVENT_OK;
}

int cmdUsercodeList(JsonRequest& req) {
  ChInfoPtr base = BaseChannel(req);
  PutDatas(req, base ? GetUsercodeListJson(req.module, req.gid, base->chid, req.replyControl) : JsonPtr(json_array()));
  return EVENT_OK;
}

int cmdUsercodeGrab(JsonRequest& req) {
  if (req.module) QueueDongleJob(req.module, JOB_ZWAVE_USERCODE_GET_ALL, req.gid, JOB_QUEUE_QUICK, 0, JOB_FLAG_SEND_NOW);
  return EVENT_OK;
}

int cmdUsercodeNumGet(JsonRequest& req) {
  ctl().usercode.userIDnum = 0;
  SendZWaveusercodenumget(kPark, req.gid);
  json_object_set_new(req.replyControl, "usernum", json_integer(ctl().usercode.userIDnum.load()));
  return EVENT_OK;
}
