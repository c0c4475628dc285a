#include <malloc.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/browser.h"

extern char** environ;

namespace vived::platform {

namespace {

class PageFile final : public BrowserPage {
 public:
  explicit PageFile(std::string path) : path_(std::move(path)) {}
  ~PageFile() override { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The user's own folder for such files: the runtime folder where the
// session has one, else the temporary one (the file is the user's alone
// either way).
std::string privateFolder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    struct stat status;
    if (value && value[0] == '/' && ::stat(value, &status) == 0 && S_ISDIR(status.st_mode)) {
      return value;
    }
  }
  return "/tmp";
}

std::unique_ptr<PageFile> writePageFile(const std::string& html) {
  std::string path = privateFolder() + "/vived-window-XXXXXX.html";
  // mkstemps makes it new, with mode 0600.
  const int fd = ::mkstemps(path.data(), 5);
  if (fd < 0) return nullptr;
  auto page = std::make_unique<PageFile>(path);
  std::size_t written = 0;
  while (written < html.size()) {
    const ssize_t n = ::write(fd, html.data() + written, html.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (written != html.size() || !closed) return nullptr;
  return page;
}

}  // namespace

std::unique_ptr<BrowserPage> openBrowserPage(const std::string& html) {
  std::unique_ptr<PageFile> page = writePageFile(html);
  if (!page) return nullptr;
  // xdg-open is given the file's path as one argument: nothing in it is read
  // by a shell. Its own child outlives it, so it is waited for.
  std::string program = "xdg-open";
  std::string argument = page->path();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) return nullptr;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return nullptr;
  return page;
}

std::optional<std::string> userSettingsFolder() {
  // A relative XDG_CONFIG_HOME is to be ignored, as an unset one.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/vived";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/vived";
  return std::nullopt;
}

bool writePrivateFile(const std::string& path, const std::string& bytes) {
  std::string staged = path + ".XXXXXX";
  // mkstemp makes it new, with mode 0600, which the rename keeps.
  const int fd = ::mkstemp(staged.data());
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (written != bytes.size() || !closed || ::rename(staged.c_str(), path.c_str()) != 0) {
    ::unlink(staged.c_str());
    return false;
  }
  return true;
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

void useOneHeap() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace vived::platform
