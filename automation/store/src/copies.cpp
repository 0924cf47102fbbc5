// Deep copies of records: each copy shares nothing with its source. A scene is copied under
// Macro_op_mutex, so the engine never sees a half-copied comp list.
#include "app/store.h"
#include "store_log.h"

namespace app {

Owned<Comp> copyComp(const Comp& src) {
  Owned<Comp> comp = callocComp();
  if (comp) *comp = src;
  return comp;
}

void copyComps(RecordList<Comp>& dstHead, const RecordList<Comp>& srcHead) {
  if (srcHead.empty()) {
    APP_LOG(3, "head is empty\n");
    return;
  }
  for (const auto& c : srcHead)
    if (Owned<Comp> copy = copyComp(*c)) listAppend(std::move(copy), dstHead);
}

Owned<Scene> copyScene(const Scene* src) {
  if (!src) {
    APP_LOG(3, "sceneSrc == NULL\n");
    return nullptr;
  }
  Owned<Scene> scene = callocScene();
  if (!scene) return nullptr;
  std::lock_guard<std::mutex> lock(Macro_op_mutex);
  scene->title = src->title;
  scene->icon_name = src->icon_name;
  scene->icon = src->icon;
  copyComps(scene->comps, src->comps);
  if (src->buildinSiren && (scene->buildinSiren = callocBuildinSiren())) *scene->buildinSiren = *src->buildinSiren;
  return scene;
}

Owned<Trigger> copyTrigger(const Trigger* src) {
  if (!src) {
    APP_LOG(3, "trigger is NULL\n");
    return nullptr;
  }
  Owned<Trigger> trigger = callocTrigger();
  if (!trigger) {
    APP_LOG(3, "buf is NULL\n");
    return nullptr;
  }
  *trigger = *src;
  trigger->dataunit = 0;
  return trigger;
}

void copyTriggers(RecordList<Trigger>& dstHead, const RecordList<Trigger>& srcHead) {
  if (srcHead.empty()) {
    APP_LOG(3, "head is empty\n");
    return;
  }
  for (const auto& t : srcHead)
    if (Owned<Trigger> copy = copyTrigger(t.get())) listAppend(std::move(copy), dstHead);
}

Owned<Macro> copyMacro(const Macro* src) {
  if (!src) {
    APP_LOG(3, "macro is NULL\n");
    return nullptr;
  }
  Owned<Macro> macro = callocMacro();
  if (!macro) return nullptr;
  if (src->scene) macro->scene = copyScene(src->scene.get());
  copyTriggers(macro->triggers, src->triggers);
  macro->title = src->title;
  macro->user_notification_message = src->user_notification_message;
  macro->icon_name = src->icon_name;
  for (size_t i = 0; i < src->enabled_notifications.size(); ++i) {
    if (!src->enabled_notifications[i]) continue;
    macro->enabled_notifications[i] = src->enabled_notifications[i];
    APP_LOG(2, "copy enabled_notifications[%d]: %s\n", static_cast<int>(i), macro->enabled_notifications[i]->c_str());
  }
  macro->sceneName = src->sceneName;
  macro->enabled = src->enabled;
  macro->priority = src->priority;
  macro->duration = src->duration;
  macro->duration_type = src->duration_type;
  return macro;
}

std::unique_ptr<RecordList<Macro>> copyMacros(const RecordList<Macro>& head) {
  if (head.empty()) {
    APP_LOG(3, "head is empty\n");
    return nullptr;
  }
  auto copy = std::make_unique<RecordList<Macro>>();
  for (const auto& m : head)
    if (Owned<Macro> c = copyMacro(m.get())) listAppend(std::move(c), *copy);
  return copy;
}

int copyAlarmSetting(Alarm* dst, const Alarm* src) {
  if (!src || !dst) {
    APP_LOG(6, "src == NULL\n");
    return -1;
  }
  *dst = *src;
  return 1;
}

Owned<RegDevice> copyRegDev(const RegDevice* src) {
  if (!src) return nullptr;
  Owned<RegDevice> dev = callocRegDevice();
  if (dev) *dev = *src;
  return dev;
}

int addRegDevToList(RecordList<RegDevices>& head, const RegDevice* regDev) {
  Owned<RegDevices> wrapper = callocRegDevices();
  Owned<RegDevice> copy = copyRegDev(regDev);
  if (!wrapper || !copy) return -1;
  wrapper->dev = std::move(copy);
  listAppend(std::move(wrapper), head);
  return 1;
}

Owned<GetDev_channel_meter> copyGetDev_dev_channel_meter(const GetDev_channel_meter* src) {
  if (!src) {
    APP_LOG(6, "4. channel is NULL\n");
    return nullptr;
  }
  Owned<GetDev_channel_meter> meter = callocGetDev_channel_meter();
  if (meter) *meter = *src;
  return meter;
}

Owned<GetDev_channel_switch_color> copyGetDev_dev_channel_switch_color(const GetDev_channel_switch_color* src) {
  if (!src) {
    APP_LOG(6, "copyGetDev_dev_channel_switch_color channel is NULL\n");
    return nullptr;
  }
  Owned<GetDev_channel_switch_color> color = callocGetDev_channel_switch_color();
  if (color) *color = *src;
  return color;
}

Owned<GetDev_channel> copyGetDev_dev_channel(const GetDev_channel* src) {
  if (!src) {
    APP_LOG(6, "5. channel is NULL\n");
    return nullptr;
  }
  Owned<GetDev_channel> ch = callocGetDev_channel();
  if (!ch) return nullptr;
  ch->basicvalue = src->basicvalue;
  ch->Dim_ON_Value = src->Dim_ON_Value;
  ch->chid = src->chid;
  ch->ctrltype = src->ctrltype;
  ch->functype = src->functype;
  ch->sensorstate = src->sensorstate;
  ch->sensorunit = src->sensorunit;
  ch->sensorvalue = src->sensorvalue;
  ch->lastbeattime = src->lastbeattime;
  ch->name = src->name;
  if (src->meter) ch->meter = copyGetDev_dev_channel_meter(src->meter.get());
  return ch;
}

Owned<GetDev_dev> copyGetDev_dev(const GetDev_dev* src) {
  if (!src) return nullptr;
  Owned<GetDev_dev> dev = callocGetDev_dev();
  if (!dev) return nullptr;
  dev->uid = src->uid;
  dev->battery = src->battery;
  dev->code = src->code;
  dev->lasttampertime = src->lasttampertime;
  for (const auto& c : src->channel)
    if (Owned<GetDev_channel> copy = copyGetDev_dev_channel(c.get())) listAppend(std::move(copy), dev->channel);
  return dev;
}

}  // namespace app
