#include "window/window_command.h"

#include "common/text.h"
#include "platform/browser.h"
#include "platform/game_folder.h"
#include "platform/platform.h"
#include "vkt/command.h"
#include "window/access.h"
#include "window/messages.h"
#include "window/server.h"

namespace vived::window {
namespace {

namespace msg = messages;

constexpr std::string_view kCommand = "window";
constexpr int kDefaultIdleMinutes = 60;

std::optional<long> wholeNumber(const std::string& text, long largest) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

}  // namespace

int runWindow(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  vkt::CommandLine line = vkt::parseCommandLine(
      kCommand, msg::kWindowUsage, arguments,
      {{"port", 0, true, false}, {"no-browser", 0, false, false}, {"idle", 0, true, false}}, out,
      err);
  if (!line.parsed) return line.status;
  const vkt::ParsedArguments& parsed = *line.parsed;
  if (parsed.operands.size() > 1) return vkt::reportBadUsage(kCommand, msg::kOneFolder, err);
  ServerSettings settings;
  if (const std::optional<std::string> port = parsed.value("port")) {
    const std::optional<long> number = wholeNumber(*port, 65535);
    if (!number)
      return vkt::reportBadUsage(kCommand, formatText(msg::kBadPort, port->c_str()), err);
    settings.port = static_cast<int>(*number);
  }
  long idleMinutes = kDefaultIdleMinutes;
  if (const std::optional<std::string> idle = parsed.value("idle")) {
    const std::optional<long> number = wholeNumber(*idle, 10 * 365 * 24 * 60);
    if (!number || *number == 0) {
      return vkt::reportBadUsage(kCommand, formatText(msg::kBadIdle, idle->c_str()), err);
    }
    idleMinutes = *number;
  }
  if (!parsed.operands.empty()) {
    const std::string& folder = parsed.operands.front();
    platform::Status why;
    settings.folder = platform::gameFolderInUse().enter(folder, &why);
    if (!settings.folder) {
      return vkt::reportError(kCommand,
                              formatText(msg::kCannotEnter, folder.c_str(), why.reason.c_str()),
                              err, vkt::kFailure);
    }
  }
  const std::optional<std::string> token = makeToken();
  if (!token) return vkt::reportError(kCommand, msg::kNoRandom, err, vkt::kFailure);
  settings.token = *token;
  platform::useOneHeap();  // before the server's threads start
  Server server(settings);
  if (!server.start()) {
    return vkt::reportError(kCommand, formatText(msg::kCannotListen, settings.port), err,
                            vkt::kFailure);
  }
  out << formatText(msg::kServing, server.address().c_str()) << std::flush;
  std::unique_ptr<platform::BrowserPage> opened;
  if (!parsed.has("no-browser")) {
    opened = platform::openBrowserPage(
        formatText(msg::kRedirectPage, server.address().c_str(), server.address().c_str()));
    if (!opened) err << msg::kBrowserFailed << std::flush;
  }
  server.run(std::chrono::minutes(idleMinutes));
  return vkt::kSuccess;
}

}  // namespace vived::window
