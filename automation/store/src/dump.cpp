// Debug dumps of the lists at level 3: titles, targets and numbers, never passwords.
#include <inttypes.h>

#include "app/store.h"
#include "store_log.h"

namespace app {
namespace {

template <class T, class Each>
void dumpAll(const RecordList<T>& head, Each each) {
  if (head.empty()) {
    APP_LOG(3, "head is empty\n");
    return;
  }
  for (const auto& r : head) each(*r);
}

}  // namespace

void listTarget(const Targets& t) {
  APP_LOG(3, "target dev: %" PRId64 " if: %" PRId64 " ch: %" PRId64 "\n", t.dev, t.if_, t.ch);
}

void listTargets(const RecordList<Targets>& head) { dumpAll(head, listTarget); }

void listComps(const RecordList<Comp>& head) {
  dumpAll(head, [](const Comp& c) {
    APP_LOG(3, "comp dev: %" PRId64 " if: %" PRId64 " ch: %" PRId64 " value: %" PRId64 "\n", c.dev, c.if_, c.ch,
            c.value);
  });
}

void listScene(const Scene& scene) {
  APP_LOG(3, "scene title: %s, ID: %" PRId64 ", invisible: %" PRId64 "\n", scene.title.c_str(), scene.ID,
          scene.invisible);
  std::lock_guard<std::mutex> lock(Macro_op_mutex);
  listComps(scene.comps);
}

void listTrigger(const Trigger& t) {
  APP_LOG(3, "trigger %s %s %" PRId64 " dev: %" PRId64 " if: %" PRId64 " ch: %" PRId64 "\n", t.field.c_str(),
          t.op.c_str(), t.threshold, t.dev, t.if_, t.ch);
}

void listTriggers(const RecordList<Trigger>& head) { dumpAll(head, listTrigger); }

void listMacros(const RecordList<Macro>& head) {
  dumpAll(head, [](const Macro& m) {
    APP_LOG(3, "macro title: %s, scene: %s, enabled: %" PRId64 ", priority: %" PRId64 "\n", m.title.c_str(),
            m.sceneName.c_str(), m.enabled, m.priority);
    if (m.scene) listScene(*m.scene);
    listTriggers(m.triggers);
  });
}

void listScenes(const RecordList<Scene>& head) { dumpAll(head, listScene); }

void listSchedules(const RecordList<Schedule>& head) {
  dumpAll(head, [](const Schedule& s) {
    APP_LOG(3, "schedule title: %s, macro: %s, enabled: %" PRId64 ", weekdays: %" PRId64 "\n", s.title.c_str(),
            s.macro.c_str(), s.enabled, s.weekdays);
    listMacros(s.macros);
  });
}

void listRooms(const RecordList<Room>& head) {
  dumpAll(head, [](const Room& r) {
    APP_LOG(3, "room title: %s, camera: %s\n", r.title.c_str(), r.camera.c_str());
    listTargets(r.targets);
  });
}

void listResumeScene(const RecordList<ResumeScene>& head) {
  dumpAll(head, [](const ResumeScene& r) {
    APP_LOG(3, "resume macro: %s\n", r.macroTitle.c_str());
    if (r.scene) listScene(*r.scene);
  });
}

void listTriggerThrDataList(const RecordList<TriggerThrData>& head) {
  dumpAll(head, [](const TriggerThrData& d) {
    APP_LOG(3, "thread macro: %s, outdated: %d\n", d.macro ? d.macro->title.c_str() : "", d.outdated);
  });
}

void listSysCmd(const RecordList<SysCmd>& head) {
  // Only the program: its arguments carry tokens and passwords.
  dumpAll(head, [](const SysCmd& c) { APP_LOG(3, "cmd: %s (%zu arguments)\n", c.cmd.c_str(), c.argv.size()); });
}

}  // namespace app
