#include "window/window_command.h"

#include <httplib.h>

#include <filesystem>
#include <mutex>

#include "common/text.h"
#include "encoding/json.h"
#include "game/facts.h"
#include "platform/browser.h"
#include "platform/file_system.h"
#include "platform/game_folder.h"
#include "platform/platform.h"
#include "vkt/command.h"
#include "vkt/commands.h"
#include "window/access.h"
#include "window/addon_catalog.h"
#include "window/addon_copy.h"
#include "window/messages.h"
#include "window/own_files.h"
#include "window/server.h"

namespace vived::window {
namespace {

namespace msg = messages;

constexpr std::string_view kCommand = "window";
constexpr int kDefaultIdleMinutes = 60;
// A window that serves the folder answers at once; a copy of a large add-on
// may take its time.
constexpr int kHandOverConnectSeconds = 2;
constexpr int kHandOverReadSeconds = 600;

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

std::string whyNotBrought(const std::string& error) {
  if (error == msg::kBadName) return msg::kWhyBadName;
  if (error == msg::kNotRecognised) return msg::kWhyNotRecognised;
  if (error == msg::kCannotOpen) return msg::kWhyCannotOpen;
  if (error == msg::kCannotWrite) return msg::kWhyCannotWrite;
  if (error == msg::kExists) return msg::kWhyExists;
  return formatText(msg::kWhyOther, error.c_str());
}

bool inGameFolder() {
  return isInGameFolder(*platform::openFileSystem("."));
}

// The game folder the command serves, in use on its thread from when it is
// chosen; the one it started in until then.
using FolderChosen = std::optional<platform::FolderInUse>;

void choose(FolderChosen& chosen, std::shared_ptr<const platform::GameFolder> folder) {
  chosen.reset();
  chosen.emplace(std::move(folder));
}

// Puts folder in use when it is a game folder; else the one in use stays.
bool enterIfGameFolder(const std::string& folder, FolderChosen& chosen) {
  std::shared_ptr<const platform::GameFolder> next = platform::gameFolderInUse().enter(folder);
  if (!next) return false;
  {
    const platform::FolderInUse probe(next);
    if (!inGameFolder()) return false;
  }
  choose(chosen, std::move(next));
  return true;
}

// The game folder for --open without a FOLDER, put in use: the working folder
// when it is one; else the one that holds file (an add-on double-clicked in
// its addons/); else the newest one served before that is still a game
// folder. False when there is none: the page asks.
bool enterGameFolderFor(const std::string& file, FolderChosen& chosen) {
  if (inGameFolder()) return true;
  std::filesystem::path folder = platform::pathFromBytes(file).parent_path();
  for (int level = 0; level <= kAddOnDepth && folder.has_relative_path(); ++level) {
    if (enterIfGameFolder(platform::pathBytes(folder), chosen)) return true;
    folder = folder.parent_path();
  }
  for (const std::string& remembered : rememberedGameFolders()) {
    if (enterIfGameFolder(remembered, chosen)) return true;
  }
  return false;
}

// The pages opened in the browser: each file is kept until the server ends,
// for the browser may read it late.
class Browser {
 public:
  bool show(const std::string& address) {
    std::unique_ptr<platform::BrowserPage> page =
        platform::openBrowserPage(formatText(msg::kRedirectPage, address.c_str(), address.c_str()));
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!page) return false;
    pages_.push_back(std::move(page));
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<platform::BrowserPage>> pages_;
};

// The game folder a window serves, told in its .vived by the serving file
// (which moves with the page's change of folder), and remembered.
class ServedFolder {
 public:
  explicit ServedFolder(std::string folder) : folder_(std::move(folder)) {
    if (!folder_.empty()) rememberGameFolder(folder_);
  }
  void serve(const ServingWindow& window) {
    const std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
    if (!folder_.empty()) writeServingFile(folder_, window_);
  }
  void moveTo(const std::string& folder) {
    rememberGameFolder(folder);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!folder_.empty()) removeServingFile(folder_, window_);
    folder_ = folder;
    writeServingFile(folder_, window_);
  }
  ~ServedFolder() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!folder_.empty() && window_.port != 0) removeServingFile(folder_, window_);
  }
  ServedFolder(const ServedFolder&) = delete;
  ServedFolder& operator=(const ServedFolder&) = delete;

 private:
  std::mutex mutex_;
  std::string folder_;
  ServingWindow window_;
};

enum class HandOver { none, handed, refused };

// Hands file to the window that serves the game folder (the working folder)
// already, found by its file in .vived: it brings the file in and shows the
// plan itself, so that the browser's page file lives on with it.
HandOver handOver(const std::string& file, bool showPage, std::ostream& out, std::ostream& err) {
  const std::string folder = platform::gameFolderInUse().fullName();
  const std::optional<ServingWindow> serving =
      folder.empty() ? std::nullopt : readServingFile(folder);
  if (!serving) return HandOver::none;
  httplib::Client client("127.0.0.1", serving->port);
  client.set_connection_timeout(kHandOverConnectSeconds, 0);
  client.set_read_timeout(kHandOverReadSeconds, 0);
  const httplib::Headers headers = {
      {"Authorization", "Bearer " + serving->token},
      {"Origin", "http://127.0.0.1:" + std::to_string(serving->port)}};
  // Only a window of this very folder: one whose file was left behind, or
  // that went on to another folder, is not handed anything.
  const httplib::Result state = client.Get("/api/state", headers);
  if (!state || state->status != 200 ||
      state->body.find("\"folder\":" + jsonQuoted(folder)) == std::string::npos) {
    return HandOver::none;
  }
  const httplib::Params form = {{"file", file}, {"show", showPage ? "1" : "0"}};
  const httplib::Result answer = client.Post("/api/open", headers, form);
  if (!answer) return HandOver::none;
  const std::size_t at = answer->body.find("\"open\":\"");
  if (answer->status != 200 || at == std::string::npos) {
    const std::size_t code = answer->body.find("\"error\":\"");
    const std::string error =
        code == std::string::npos
            ? std::to_string(answer->status)
            : answer->body.substr(code + 9, answer->body.find('"', code + 9) - code - 9);
    vkt::reportError(kCommand,
                     formatText(msg::kCannotBring, file.c_str(), whyNotBrought(error).c_str()), err,
                     vkt::kFailure);
    return HandOver::refused;
  }
  const std::size_t start = at + 8;
  const std::string opened = answer->body.substr(start, answer->body.find('"', start) - start);
  out << formatText(msg::kServing, pageAddress(serving->port, serving->token, opened).c_str())
      << std::flush;
  return HandOver::handed;
}

}  // namespace

int runWindow(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  vkt::CommandLine line = vkt::parseCommandLine(kCommand, msg::kWindowUsage, arguments,
                                                {{"port", 0, true, false},
                                                 {"no-browser", 0, false, false},
                                                 {"idle", 0, true, false},
                                                 {"open", 0, true, false}},
                                                out, err);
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
  // The add-on handed over, by its full name: the working folder changes.
  std::string handed;
  if (const std::optional<std::string> file = parsed.value("open")) {
    std::error_code error;
    handed = platform::pathBytes(std::filesystem::absolute(platform::pathFromBytes(*file), error));
    if (error || !platform::openFileSystem(".")->isReadableFile(handed)) {
      return vkt::reportError(kCommand, formatText(msg::kNoSuchFile, file->c_str()), err,
                              vkt::kFailure);
    }
  }
  FolderChosen chosen;
  if (!parsed.operands.empty()) {
    const std::string& folder = parsed.operands.front();
    platform::Status why;
    settings.folder = platform::gameFolderInUse().enter(folder, &why);
    if (!settings.folder) {
      return vkt::reportError(kCommand,
                              formatText(msg::kCannotEnter, folder.c_str(), why.reason.c_str()),
                              err, vkt::kFailure);
    }
    choose(chosen, settings.folder);
  } else if (!handed.empty()) {
    enterGameFolderFor(handed, chosen);
  }
  const bool showPage = !parsed.has("no-browser");
  const bool servesGameFolder = inGameFolder();
  std::string opened;  // the add-on whose plan the page shows first
  if (!handed.empty() && servesGameFolder) {
    switch (handOver(handed, showPage, out, err)) {
      case HandOver::handed:
        return vkt::kSuccess;
      case HandOver::refused:
        return vkt::kFailure;
      case HandOver::none:
        break;
    }
    const BroughtAddOn brought = bringIntoGameFolder(*platform::openFileSystem("."), handed);
    if (brought.error) {
      return vkt::reportError(
          kCommand,
          formatText(msg::kCannotBring, handed.c_str(), whyNotBrought(brought.error).c_str()), err,
          vkt::kFailure);
    }
    opened = brought.path;
  } else if (!handed.empty()) {
    settings.openFile = handed;
  }
  const std::optional<std::string> token = makeToken();
  if (!token) return vkt::reportError(kCommand, msg::kNoRandom, err, vkt::kFailure);
  settings.token = *token;
  ServedFolder served(servesGameFolder ? platform::gameFolderInUse().fullName() : "");
  settings.recentFolders = rememberedGameFolders();
  Browser browser;
  settings.showPage = [&browser](const std::string& address) { browser.show(address); };
  settings.folderEntered = [&served](const std::string& folder) { served.moveTo(folder); };
  platform::useOneHeap();  // before the server's threads start
  Server server(settings);
  if (!server.start()) {
    return vkt::reportError(kCommand, formatText(msg::kCannotListen, settings.port), err,
                            vkt::kFailure);
  }
  served.serve({server.port(), settings.token});
  const std::string address = pageAddress(server.port(), settings.token, opened);
  out << formatText(msg::kServing, address.c_str()) << std::flush;
  if (showPage && !browser.show(address)) err << msg::kBrowserFailed << std::flush;
  server.run(std::chrono::minutes(idleMinutes));
  return vkt::kSuccess;
}

void addWindowCommand() {
  vkt::addCommand({kCommand, msg::kWindowSummary, runWindow});
}

}  // namespace vived::window
