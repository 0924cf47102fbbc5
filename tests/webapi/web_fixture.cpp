// Fakes and server of the web tests.
#include "web_fixture.h"

#include <sstream>

#include "dravon/fileio.h"
#include "dravon/shell.h"

namespace dravon::test {

WebFixture::WebFixture() {
  using S = std::optional<std::string>;
  sdk_.on_string("com.DravonTech.json.command", "command", [](const std::string& text) -> S {
    if (text.size() < 2) return std::nullopt;  // the controller answers no text shorter than 2
    if (text == "{}") return kUnknownCommandReply;
    return "reply:" + text;
  });
  sdk_.on_string("com.DravonTech.easy.command", "name", [](const std::string& w) -> S { return "easy:" + w; });
  sdk_.on_string("com.DravonTech.firmware", "version", [](const std::string&) -> S { return "1.90"; });
  sdk_.on_string("com.DravonTech.firmware", "date", [](const std::string& w) -> S {
    if (w != "dravon-sdk") return std::nullopt;
    return "2024-01-02 03:04:05";
  });
  app_.on_string("com.DravonTech.app", "jsongettitles", [](const std::string& group) -> S {
    if (group != "scenes") return std::nullopt;  // a word that names no list: no reply
    return "[\"Evening\"]";
  });
  app_.on_string("com.DravonTech.app", "jsongetall", [](const std::string&) -> S { return "{\"scenes\":[]}"; });
  app_.on_string_int("com.DravonTech.app", "jsonsetall", [this](const std::string&) -> std::optional<int32_t> {
    int a = setall_answer_;
    if (a == kNoReply) return std::nullopt;
    return a;
  });
  app_.on_string("com.DravonTech.app", "getDat", [](const std::string&) -> S { return "{\"rooms\":[]}"; });
  // The automation daemon serves no "sendDat": the call is recorded and never answered.
  app_.on_string("com.DravonTech.app", "sendDat", [](const std::string&) -> S { return std::nullopt; });
  sdk_.on_call<int32_t, std::string, uint32_t>("com.DravonTech.control.LED", "command",
                                               [](const std::string&, const uint32_t&) { return 1; });
  watchdog_.on_int_signal("com.DravonTech.signal.update", "alive");
  watchdog_.on_string_signal("com.DravonTech.signal.update", "rewriteEntire");
  watchdog_.on_call<std::string, int32_t>("com.DravonTech.watchdog", "getfwver", [this](const int32_t&) -> S {
    if (!firmware_version_) return std::nullopt;
    return "1.90";
  });
  watchdog_.on_call<int32_t, int32_t>("com.DravonTech.watchdog", "stopTracking", [](const int32_t&) { return 1; });
}

void WebFixture::start(const std::vector<std::string>& extra_env, bool with_app) {
  sdk_.start();
  if (with_app) app_.start();
  watchdog_.start();
  web_ = std::make_unique<WebServer>(env_.root().path(), extra_env);
}

std::vector<std::string> WebFixture::do_system_lines() const {
  std::istringstream in(read_file(root("/var/log/doSystem.log")).value_or(""));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> WebFixture::do_system_commands() const {
  std::vector<std::string> commands;
  for (const auto& line : do_system_lines()) {
    auto cmd = split_simple_command(line);
    if (!cmd) {
      commands.push_back("(not a simple command) " + line);
      continue;
    }
    std::string text;
    for (const auto& word : cmd->argv) text += (text.empty() ? "" : " ") + word;
    commands.push_back(text + (cmd->background ? " &" : ""));
  }
  return commands;
}

}  // namespace dravon::test
