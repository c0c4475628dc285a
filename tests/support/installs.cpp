/*
 * Passes each test's call on to the function of the same name in the outer namespace, through a
 * ConsoleReporter built around the caller's Console for that one call. The number of new-file
 * workers is process-wide state, set once by a static initialiser.
 */
#include "support/installs.h"

#include <cstdlib>
#include <memory>

#include "archive/installer.h"
#include "container/container.h"
#include "container/container_reporter.h"

namespace vived::testing {
namespace {

// The installs run with as many threads writing new files as VIVED_JOBS
// says (1 without it), so that one build runs the same tests both ways.
const bool workersSet = [] {
  const char* jobs = std::getenv("VIVED_JOBS");
  // A null from getenv becomes text before it is parsed, and text that yields no value falls back
  // to 1 worker.
  setNewFileWorkers(parseNewFileWorkers(jobs != nullptr ? jobs : "").value_or(1));
  return true;
}();

}  // namespace

platform::FileSystem& workingFolder() {
  // Opened on the first call; later calls return the same object.
  static const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  return *files;
}

void installArchive(const std::string& path, Console& console, platform::FileSystem& files) {
  ConsoleReporter reporter(console);
  vived::installArchive(path, files, reporter);
}

void unzipContainer(const std::string& path, Console& console, platform::FileSystem& files) {
  ConsoleReporter reporter(console);
  // One reporter fills both reporter parameters, so both kinds of report reach the same console.
  vived::unzipContainer(path, files, reporter, reporter);
}

void walkContainer(unzFile container, Console& console, platform::FileSystem& files) {
  ConsoleReporter reporter(console);
  vived::walkContainer(container, files, reporter, reporter);
}

int extractMember(unzFile container, Console& console, const std::string& copyPath,
                  platform::FileSystem& files) {
  ConsoleReporter reporter(console);
  return vived::extractMember(container, files, reporter, copyPath);
}

std::string replacePromptFor(const std::string& path) {
  return "FILE ALREADY EXISTS -> " + path +
         "\n- Do you want to replace the current file ( [Y]es, [N]o, [A]lways, ne[V]er ) ?\n";
}

}  // namespace vived::testing
