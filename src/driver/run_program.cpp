#include "driver/run_program.h"

#include <optional>
#include <string_view>

#include "archive/installer.h"
#include "common/text.h"
#include "container/container.h"
#include "container/container_reporter.h"
#include "driver/messages.h"
#include "encoding/add_on_names.h"
#include "platform/files.h"
#include "platform/game_folder.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace vived {
namespace {

namespace msg = driver_messages;

constexpr std::string_view kMarkers[] = {"/tarnholm.exe", "/ijl15.dll", "/data/tarnid.dat"};
constexpr char kSettingsFile[] = "inf/app.ini";

// The code page of typed characters, from the settings; a value that is no
// code page number leaves the default.
void applyKeyCodePage(const std::string& setting) {
  if (setting.empty() || setting.size() > 5) return;
  int codePage = 0;
  for (char c : setting) {
    if (c < '0' || c > '9') return;
    codePage = codePage * 10 + (c - '0');
  }
  if (codePage > 0) platform::setKeyCodePage(codePage);
}

int refuse(Console& console) {
  console.print(msg::kPressToExit);
  console.readKey();
  return 1;
}

// The code page of the add-ons' names; without one that the setting names,
// the system's, so that names stay as they were for whoever never set it.
AddOnNames addOnNamesOf(const std::string& codePageSetting) {
  const unsigned system = platform::systemCodePage();
  return AddOnNames(parseCodePageSetting(codePageSetting,
                                         isSupportedCodePage(system) ? system : kDefaultCodePage));
}

// The full name of the game folder in use, which the markers are looked for
// in by their whole paths.
std::optional<std::string> gameFolderName() {
  std::string name = platform::gameFolderInUse().fullName();
  if (name.empty()) return std::nullopt;
  return name;
}

bool isVktOrZipName(std::string_view extension) {
  return asciiEqualNoCase(extension, "vkt") || asciiEqualNoCase(extension, "zip");
}

}  // namespace

bool isInGameFolder(platform::FileSystem& files) {
  const std::optional<std::string> folder = gameFolderName();
  if (!folder) return false;
  for (std::string_view marker : kMarkers) {
    if (!fileExists(files, *folder + std::string(marker))) return false;
  }
  return true;
}

std::vector<std::string> missingMarkerFiles(platform::FileSystem& files) {
  std::vector<std::string> missing;
  const std::optional<std::string> folder = gameFolderName();
  for (std::string_view marker : kMarkers) {
    if (!folder || !fileExists(files, *folder + std::string(marker))) {
      missing.emplace_back(marker.substr(1));
    }
  }
  return missing;
}

AddOnNames addOnNamesIn(platform::FileSystem& files) {
  return addOnNamesOf(readSetting("vived", "CodePage", "", kSettingsFile, files));
}

Request requestOf(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return Request::kInstall;
  if (arguments[1] == "--help") return Request::kHelp;
  if (arguments[1] == "--version") return Request::kVersion;
  return Request::kInstall;
}

int runProgram(const std::vector<std::string>& arguments, Console& console,
               platform::FileSystem& files, const InstallObserverLayer& layer,
               const std::function<void()>& installsEnded,
               const std::function<void(const std::string&)>& addOnChosen) {
  // Answered anywhere, with no banner and no key to wait for, so that scripts
  // and the manual page maker can read them.
  switch (requestOf(arguments)) {
    case Request::kHelp:
      console.write(msg::kUsage);
      return 0;
    case Request::kVersion:
      console.write(msg::kVersion);
      return 0;
    case Request::kInstall:
      break;
  }
  console.print(msg::kVersionBanner);
  if (!isInGameFolder(files)) {
    console.print(msg::kNotInGameFolder);
    return refuse(console);
  }
  const std::string prefix = readSetting("vived", "Dir", "", kSettingsFile, files);
  // One setting names the add-ons' code page, for the keys typed and the
  // names decoded.
  const std::string codePageSetting = readSetting("vived", "CodePage", "", kSettingsFile, files);
  applyKeyCodePage(codePageSetting);
  const AddOnNames names = addOnNamesOf(codePageSetting);
  ConsoleReporter reporter(console, names);
  const std::unique_ptr<InstallObserver> layered = layer ? layer(reporter) : nullptr;
  InstallObserver& installs = layered ? *layered : reporter;

  if (arguments.size() > 1) {
    const std::string& path = arguments[1];
    if (addOnChosen) addOnChosen(path);
    console.print(msg::kExtracting, path.c_str());
    installArchive(path, files, installs, names);
  } else {
    console.print(msg::kAskForName);
    const std::string typed(untilZeroByte(console.readLine()));
    const std::optional<std::string_view> extension = getExtension(typed);
    if (!extension || !isVktOrZipName(*extension)) {
      console.print(msg::kNotVktOrZip, typed.c_str());
      return refuse(console);
    }
    const std::string path = prefix + typed;
    if (!fileExists(files, path)) {
      console.print(msg::kCannotFind, path.c_str());
      return refuse(console);
    }
    if (addOnChosen) addOnChosen(path);
    if (asciiEqualNoCase(*extension, "vkt")) {
      console.print(msg::kExtracting, path.c_str());
      installArchive(path, files, installs, names);
    } else {
      console.print(msg::kUnzipping, path.c_str());
      unzipContainer(path, files, reporter, installs, names);
    }
  }
  if (installsEnded) installsEnded();
  console.print(msg::kCompletionBanner);
  console.print(msg::kCreditLine);
  return console.readKey();
}

}  // namespace vived
