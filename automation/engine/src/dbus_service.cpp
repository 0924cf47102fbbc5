// The service's start and its dispatcher rules: a message without a path or a member, and while
// the edition switch is on one on the update checker's path, is left to libdbus (which answers a
// method call with its unknown-method error); every other message is dispatched by interface and
// member, and one that no handler serves is logged and gets no reply.
#include "engine/dbus_service.h"

#include <cstring>

#include "engine/dbus_client.h"
#include "engine/globals.h"
#include "engine_log.h"
#include "service_handlers.h"

namespace app {
namespace {

constexpr const char* kCheckUpdatePath = "/com/DravonTech/message/checkupdat";

bool filter_func(DBusMessage* msg) {
  const char* path = dbus_message_get_path(msg);
  const char* member = dbus_message_get_member(msg);
  const char* iface = dbus_message_get_interface(msg);
  APP_LOG(2, "enter %s, path: %s, method: %s, iface: %s\n", __func__, path ? path : "(null)",
          member ? member : "(null)", iface ? iface : "(null)");
  if (!path || !member) return false;
  if (Enablupdatepush == 1 && std::strcmp(path, kCheckUpdatePath) == 0) {
    APP_LOG(6, "match %s, path: %s, method: %s, iface: %s\n", __func__, path, member, iface ? iface : "(null)");
    return false;
  }
  return true;
}

dravon::dbus::Service::Config serviceConfig() {
  return {kAppBusName,
          {"type='signal',interface='com.DravonTech.signal.event'",
           std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='") + kSdkBusName + "'"},
          "app", filter_func};
}

}  // namespace

AppDbusService::AppDbusService(EventQueue& queue) : service_(serviceConfig()) {
  addEventHandlers(service_, queue, controller_);
  addConfigHandlers(service_);
  addEventLogHandlers(service_);
  addSettingsHandlers(service_);
  addSwitchHandlers(service_);
  addPushHandlers(service_);
}

AppDbusService::~AppDbusService() { stop(); }

int AppDbusService::app_dbus_init() {
  APP_LOG(3, "enter %s\n", __func__);
  std::string error;
  if (service_.start(&error)) {
    sending_ = &service_.sender();
    dbus_conn = sending_;
    APP_LOG(3, "unique_name: %s\n", service_.listener().unique_name().c_str());
    APP_LOG(3, "leave %s\n", __func__);
    return 0;
  }
  // Without the listener the daemon still sends; its service is missing until a restart.
  APP_LOG(6, "Connection Error (%s)\n", error.c_str());
  own_sender_ = dravon::dbus::Connection::open_system(&error);
  if (!own_sender_) {
    APP_LOG(6, "dbus_conn is NULL\n");
    APP_LOG(6, "dbus_conn_init failed.\n");
    return -1;
  }
  sending_ = own_sender_.get();
  dbus_conn = sending_;
  APP_LOG(3, "leave %s\n", __func__);
  return 0;
}

void AppDbusService::stop() {
  dravon::dbus::Connection* mine = sending_;
  dbus_conn.compare_exchange_strong(mine, nullptr);
  sending_ = nullptr;
  service_.stop();
  own_sender_.reset();
}

}  // namespace app
