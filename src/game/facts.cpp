/*
 * Tells whether the game folder in use holds the marker files, and reads the game's settings.
 * Markers are looked for by full path, the settings file by a relative one. addOnNamesIn() joins
 * the steps: gameSetting() reads the value and addOnNamesOf() turns it into a code page.
 */
#include "game/facts.h"

#include <optional>

#include "game/settings.h"
#include "platform/files.h"
#include "platform/game_folder.h"
#include "platform/platform.h"

namespace vived {
namespace {

// Each starts with a slash, so that it can be appended straight to the folder's name.
constexpr std::string_view kMarkers[] = {"/tarnholm.exe", "/ijl15.dll", "/data/tarnid.dat"};
constexpr char kSettingsFile[] = "inf/app.ini";

// The full name of the game folder in use, which the markers are looked for
// in by their whole paths.
std::optional<std::string> gameFolderName() {
  std::string name = platform::gameFolderInUse().fullName();
  if (name.empty()) return std::nullopt;
  return name;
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
    // Without a folder name each marker counts as missing. The leading slash is dropped:
    // "/ijl15.dll" is listed as "ijl15.dll".
    if (!folder || !fileExists(files, *folder + std::string(marker))) {
      missing.emplace_back(marker.substr(1));
    }
  }
  return missing;
}

std::string gameSetting(std::string_view key, platform::FileSystem& files) {
  return readSetting("vived", key, "", kSettingsFile, files);
}

AddOnNames addOnNamesOf(const std::string& codePageSetting) {
  const unsigned system = platform::systemCodePage();
  // The system's code page is the fallback only where it is supported.
  return AddOnNames(parseCodePageSetting(codePageSetting,
                                         isSupportedCodePage(system) ? system : kDefaultCodePage));
}

AddOnNames addOnNamesIn(platform::FileSystem& files) {
  return addOnNamesOf(gameSetting("CodePage", files));
}

}  // namespace vived
