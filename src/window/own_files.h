// The files of the window's own outside the journal: the one in a game
// folder that tells where the window serving it listens, and the user's list
// of the game folders served before.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vived::window {

// Where a window serves a game folder; in the folder's .vived, readable by
// the user alone, so that another `vkt window --open` hands its file over
// without the token on any command line.
struct ServingWindow {
  int port = 0;
  std::string token;
};
inline constexpr char kServingFile[] = ".vived/window";

std::string servingFileText(const ServingWindow& window);
std::optional<ServingWindow> parseServingFile(std::string_view text);

// In gameFolder (an absolute name); false when it could not be written.
bool writeServingFile(const std::string& gameFolder, const ServingWindow& window);
std::optional<ServingWindow> readServingFile(const std::string& gameFolder);
// Only while it still names this window: a later one may have taken its place.
void removeServingFile(const std::string& gameFolder, const ServingWindow& window);

// The game folders served before, newest first, at most this many.
inline constexpr std::size_t kRememberedFolders = 10;
inline constexpr char kFoldersFile[] = "game-folders";

// One folder a line, UTF-8; a file that begins with the UTF-16 byte-order
// mark (as the Windows setup writes it) is read as UTF-16LE.
std::vector<std::string> parseFolderList(std::string_view bytes);
std::string folderListText(const std::vector<std::string>& folders);
// folders with folder put first, once, and cut to kRememberedFolders.
std::vector<std::string> withFolderFirst(std::vector<std::string> folders,
                                         const std::string& folder);

// The user's own list (platform::userSettingsFolder()); none when unread.
std::vector<std::string> rememberedGameFolders();
void rememberGameFolder(const std::string& folder);

}  // namespace vived::window
