// Fake daemons on the test bus.
#include "fake_daemons.h"

#include <stdexcept>

namespace dravon::test {

FakeDaemon::FakeDaemon(const std::string& bus_name, std::vector<std::string> match_rules)
    : svc_({bus_name, std::move(match_rules), "fake", {}}) {}

void FakeDaemon::record(const std::string& member, const std::string& arg) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_[member].push_back(arg);
}

std::vector<std::string> FakeDaemon::received(const std::string& member) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = received_.find(member);
  return it == received_.end() ? std::vector<std::string>{} : it->second;
}

void FakeDaemon::on_string(const std::string& iface, const std::string& member, StringReply reply) {
  answer<std::string>(iface, member, std::move(reply));
}

void FakeDaemon::on_string_int(const std::string& iface, const std::string& member, IntReply reply) {
  answer<std::string>(iface, member, std::move(reply));
}

template <class T>
void FakeDaemon::recorded_signal(const std::string& iface, const std::string& member) {
  svc_.on_signal(iface, member, [this, member](dbus::Request& req) {
    T v{};
    if (!req.args(v)) return false;
    record(member, fake_detail::text_of(v));
    return true;
  });
}

void FakeDaemon::on_int_signal(const std::string& iface, const std::string& member) {
  recorded_signal<int32_t>(iface, member);
}

void FakeDaemon::on_string_signal(const std::string& iface, const std::string& member) {
  recorded_signal<std::string>(iface, member);
}

void FakeDaemon::on_raw(const std::string& iface, const std::string& member,
                        std::function<void(DBusMessage* reply)> build) {
  svc_.on_method(iface, member, [this, member, build](dbus::Request& req) {
    record(member, "");
    dbus::Message reply = req.new_reply();
    build(reply.get());
    return req.send(reply.get());
  });
}

void FakeDaemon::start() {
  std::string error;
  if (!svc_.start(&error)) throw std::runtime_error("fake daemon: " + error);
}

}  // namespace dravon::test
