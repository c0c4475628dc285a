// The window's HTTP server: the page and its API on the loopback address,
// under a token, for a game folder that the page may change.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/game_folder.h"

namespace vived::window {

struct ServerSettings {
  std::string token;  // what every request must carry
  int port = 0;       // 0: one the system chooses
  // A client that sends nothing for this long in the middle of a request is
  // cut off: the page's requests come whole, at once, over loopback.
  std::chrono::milliseconds readTimeout{750};
  // A request's whole head comes within this, however it drips in; the same
  // holds for the quiet between requests on one connection.
  std::chrono::milliseconds headDeadline{5000};
  std::chrono::milliseconds writeTimeout{5000};
  // Request bodies: a form (the HTTP library parses none larger), and an
  // uploaded add-on.
  std::uint64_t formLimit = 8 * 1024;
  std::uint64_t uploadLimit = std::uint64_t{2} << 30;
  // The game folders served before, for the page to offer.
  std::vector<std::string> recentFolders;
  // An add-on handed over (an absolute path) while the working folder is no
  // game folder: brought into the first one the page chooses.
  std::string openFile;
  // Told the full name of each game folder the page changes to.
  std::function<void(const std::string& folder)> folderEntered;
  // Opens the page at address in the browser, for a launcher's POST /api/open.
  std::function<void(const std::string& address)> showPage;
  // The game folder it starts in; none: the one in use where it is made,
  // held from then on.
  std::shared_ptr<const platform::GameFolder> folder;
};

// The page's address with its token; with open, the add-on whose plan the
// page shows (#open=PATH, the path relative to the game folder).
std::string pageAddress(int port, const std::string& token, const std::string& open = "");

class Server {
 public:
  explicit Server(ServerSettings settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1, and on [::1] at the same port where the system has
  // it; false when no port could be had.
  bool start();
  int port() const;
  // The address to open: http://127.0.0.1:PORT/?token=T
  std::string address() const;
  // Serves until quit is asked or no request came for idle; then lets a
  // running change end.
  void run(std::chrono::milliseconds idle);
  void quit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vived::window
