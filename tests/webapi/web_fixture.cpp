// Fakes and server of the web tests.
#include "web_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "dravon/fileio.h"
#include "dravon/nvram.h"
#include "dravon/shell.h"
#include "dravonlog.h"

namespace dravon::test {
namespace {

GatewayOptions gateway_options(WebFixture::PlatformRun platform, const std::string& platform_conf) {
  GatewayOptions options;
  options.platform = platform == WebFixture::PlatformRun::as_test_user;
  options.platform_conf = platform_conf;
  // The platform run as the web server's user (to share the NVRAM store with the children) owns a
  // gateway name as that user, which the board's policy refuses: that case needs the permissive bus.
  options.permissive_bus = platform == WebFixture::PlatformRun::as_web_user;
  return options;
}

// Whether a single-quoted word is still open at the end of `line`: a quoted value with a line feed
// spans several lines of the record.
bool quote_open(const std::string& line) {
  bool open = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (!open && line[i] == '\\')
      ++i;
    else if (line[i] == '\'')
      open = !open;
  }
  return open;
}

}  // namespace

WebFixture::WebFixture(PlatformRun platform, const std::string& platform_conf)
    : env_(gateway_options(platform, platform_conf)) {
  if (platform != PlatformRun::as_test_user) hand_board_store_to_web_user();
  if (platform == PlatformRun::as_web_user) start_platform_as_web_user();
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

void WebFixture::hand_board_store_to_web_user() {
  platform_user_ = web_children_user();
  make_dirs(root("/etc/nvram"));
  if (platform_user_ && ::chown(root("/etc/nvram").c_str(), platform_user_->uid, platform_user_->gid) != 0)
    throw std::runtime_error("cannot hand the NVRAM folder to " + platform_user_->name);
}

void WebFixture::start_platform_as_web_user() {
  // What the platform touches besides the bus and its NVRAM files: its settings, the record of
  // command lines and the log device.
  make_dirs(root("/var/log"));
  ::chmod(root("/var/log").c_str(), 01777);
  ::chmod(root("/dev/logmsg").c_str(), 0666);
  ::chmod(root("/etc/platform.conf").c_str(), 0644);
  std::vector<std::string> argv = {platform_program()};
  std::vector<std::string> env;
  if (platform_user_) {
    const auto program = program_for_others(platform_program());
    argv = {"setpriv", "--reuid=" + std::to_string(platform_user_->uid),
            "--regid=" + std::to_string(platform_user_->gid), "--clear-groups", program.path};
    env = program.env;
  }
  platform_ = Process::start(argv, env);
  if (!env_.wait_for_name("com.dravon-tech.www.platform"))
    throw std::runtime_error("the platform stand-in did not take its bus name");
}

void WebFixture::set_board_setting(const std::string& key, const std::string& value) {
  ASSERT_EQ(nvram_bufset(1, key.c_str(), value.c_str()), 0) << key;
  if (!platform_user_) return;
  for (const std::string& file : {nvram::store_path(1), nvram::store_path(1) + ".lock"})
    ASSERT_EQ(::chown(file.c_str(), platform_user_->uid, platform_user_->gid), 0) << file;
}

std::string WebFixture::logged(const std::string& tag, int level, int count) {
  std::string text;
  for (int n = setLastLogNum(count); n > 0; --n) {
    DravonLog* rec = dravon_log_driver_read();
    if (!rec) continue;
    if (rec->msg && (tag.empty() || (rec->tag && tag == rec->tag)) && (level == 0 || rec->level == level))
      text += rec->msg;
    freeDravonLog(rec);
  }
  return text;
}

void WebFixture::check(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    size_t before = do_system_commands().size();
    EXPECT_EQ(network(row.query), row.body) << row.query;
    auto commands = do_system_commands();
    EXPECT_EQ(std::vector<std::string>(commands.begin() + before, commands.end()), row.commands) << row.query;
    for (const auto& [key, value] : row.settings)
      EXPECT_STREQ(nvram_bufget(1, key.c_str()), value.c_str()) << row.query << ": " << key;
  }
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
  bool continued = false;
  for (std::string l; std::getline(in, l);) {
    if (continued)
      lines.back() += "\n" + l;
    else
      lines.push_back(l);
    continued = quote_open(lines.back());
  }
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
