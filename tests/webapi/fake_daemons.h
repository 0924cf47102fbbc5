// Stand-ins for the daemons the web module calls (controller, automation, watchdog): each owns
// its bus name on the test bus, records what it receives and answers as the real daemon answers,
// or not at all when a responder gives nothing.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "dravon/dbus.h"

namespace dravon::test {

class FakeDaemon {
 public:
  using StringReply = std::function<std::optional<std::string>(const std::string&)>;
  using IntReply = std::function<std::optional<int32_t>(const std::string&)>;

  explicit FakeDaemon(const std::string& bus_name, std::vector<std::string> match_rules = {});

  // Method taking one string and replying a string / an int32 (nothing: no reply at all).
  void on_string(const std::string& iface, const std::string& member, StringReply reply);
  void on_string_int(const std::string& iface, const std::string& member, IntReply reply);
  // Method taking the arguments A... and replying an R (nothing: no reply at all); recorded as the
  // arguments' texts joined by blanks.
  template <class R, class... A>
  void on_call(const std::string& iface, const std::string& member,
               typename std::common_type<std::function<std::optional<R>(const A&...)>>::type reply) {
    answer<A...>(iface, member, std::move(reply));
  }
  // Signal with one int32 / one string, recorded.
  void on_int_signal(const std::string& iface, const std::string& member);
  void on_string_signal(const std::string& iface, const std::string& member);
  // Method replying its reply message as `build` fills it (for containers and empty replies).
  void on_raw(const std::string& iface, const std::string& member, std::function<void(DBusMessage* reply)> build);

  void start();
  // Arguments received by `member`, in order (int32 values as decimal text).
  std::vector<std::string> received(const std::string& member) const;

 private:
  void record(const std::string& member, const std::string& arg);
  template <class... A, class Reply>
  void answer(const std::string& iface, const std::string& member, Reply reply);
  template <class T>
  void recorded_signal(const std::string& iface, const std::string& member);

  dbus::Service svc_;
  mutable std::mutex mutex_;  // guards received_
  std::map<std::string, std::vector<std::string>> received_;
};

namespace fake_detail {
inline std::string text_of(const std::string& v) { return v; }
template <class T>
std::string text_of(const T& v) {
  return std::to_string(v);
}
}  // namespace fake_detail

template <class... A, class Reply>
void FakeDaemon::answer(const std::string& iface, const std::string& member, Reply reply) {
  svc_.on_method(iface, member, [this, member, reply](dbus::Request& req) {
    std::tuple<A...> args;
    if (!std::apply([&req](A&... a) { return req.args(a...); }, args)) return false;
    std::string text;
    bool first = true;
    std::apply([&](const A&... a) { ((text += (first ? "" : " ") + fake_detail::text_of(a), first = false), ...); }, args);
    record(member, text);
    auto answer = std::apply(reply, args);
    return !answer || req.reply(*answer);
  });
}

}  // namespace dravon::test
