#include "window/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "common/paths.h"
#include "common/windows_names.h"
#include "encoding/json.h"
#include "game/facts.h"
#include "journal/journal.h"
#include "journal/views.h"
#include "journal/writer_lock.h"
#include "platform/browser.h"
#include "platform/file_system.h"
#include "platform/game_folder.h"
#include "platform/platform.h"
#include "vkt/command.h"
#include "vkt/plan.h"
#include "window/access.h"
#include "window/addon_catalog.h"
#include "window/addon_copy.h"
#include "window/changes.h"
#include "window/http_guard.h"
#include "window/installation_groups.h"
#include "window/jobs.h"
#include "window/messages.h"
#include "window/page_files.h"
#include "window/readings.h"

namespace vived::window {
namespace {

namespace msg = messages;
using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr char kJson[] = "application/json; charset=utf-8";
constexpr char kUploadRoute[] = "/api/addons";
constexpr std::chrono::milliseconds kQuietBeforeRelease{500};
constexpr std::int64_t kVerifyPage = 500;
// How long a request waits for a background read it asked for: a short one
// is answered whole, a long one answers "running" well within 300 ms.
constexpr std::chrono::milliseconds kPatience{150};

void answerJson(Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_content(json, kJson);
}

void answerError(Response& res, int status, const char* error) {
  JsonWriter json;
  json.beginObject().key("error").text(error).endObject();
  answerJson(res, status, json.str());
}

// Refused: nothing about the server is told.
HandlerResponse refuse(Response& res) {
  res.status = 403;
  res.body.clear();
  return HandlerResponse::Handled;
}

// A number as the API takes it: decimal digits only, nothing else.
std::optional<std::int64_t> numberParameter(const std::string& text) {
  std::int64_t value = 0;
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Whether id names a group of installations (window/installation_groups.h)
// in the journal; false when it cannot be read.
bool isInstallationGroup(std::int64_t id) {
  std::optional<std::vector<journal::InstallationRecord>> records =
      readInstallationRecords(RecordsRead::grouping);
  if (!records) return false;
  const InstallationGroups groups(std::move(*records));
  return groups.find(id) != nullptr;
}

journal::Paging pagingOf(const Request& req, std::int64_t limit) {
  journal::Paging paging;
  paging.limit = limit;
  if (const auto offset = numberParameter(req.get_param_value("offset"))) paging.offset = *offset;
  if (const auto given = numberParameter(req.get_param_value("limit"))) paging.limit = *given;
  return paging;
}

void answerView(Response& res, const journal::View& view) {
  switch (view.status) {
    case journal::ViewStatus::ok:
      return answerJson(res, 200, view.json);
    case journal::ViewStatus::notFound:
      return answerError(res, 404, msg::kNotFound);
    case journal::ViewStatus::unreadable:
      return answerError(res, 500, msg::kJournalUnreadable);
  }
}

HeadLimits headLimitsOf(const ServerSettings& settings) {
  HeadLimits limits;
  limits.deadline = settings.headDeadline;
  limits.readStall = settings.readTimeout;
  limits.writeStall = settings.writeTimeout;
  return limits;
}

// A read's number as the page's polls give it (NAME=N): none when the
// request asks for a read of its own; unknown for one never begun.
struct AskedRead {
  bool given = false;
  bool unknown = false;
  std::uint64_t number = 0;
};
AskedRead readAskedFor(const Request& req, const char* name, std::uint64_t newest) {
  AskedRead asked;
  if (!req.has_param(name)) return asked;
  asked.given = true;
  const std::optional<std::int64_t> number = numberParameter(req.get_param_value(name));
  asked.unknown = !number || *number == 0 || static_cast<std::uint64_t>(*number) > newest ||
                  req.get_param_value_count(name) != 1;
  asked.number = number ? static_cast<std::uint64_t>(*number) : 0;
  return asked;
}

// A game folder as POST /api/folder takes it: a whole path, absolute, with
// no zero byte that would end it early for the system.
bool isAcceptableFolderPath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos &&
         std::filesystem::path(path).is_absolute();
}

// What an upload's first bytes must be: a VKT archive's or a ZIP
// container's, as recogniseFile() tells them.
bool startsAsAnAddOn(const std::string& start) {
  return start.starts_with("VKT") || start.starts_with("PK");
}
// Whether the first bytes so far may still become those.
bool mightStartAnAddOn(const std::string& start) {
  const auto prefixOf = [&start](std::string_view magic) {
    return magic.substr(0, std::min(magic.size(), start.size())) ==
           std::string_view(start).substr(0, std::min(magic.size(), start.size()));
  };
  return prefixOf("VKT") || prefixOf("PK");
}

void waitUntilRunning(const httplib::Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

std::string pageAddress(int port, const std::string& token, const std::string& open) {
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  if (open.empty()) return address;
  address += "#open=";
  // As encodeURIComponent() writes it, which the page undoes.
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char byte : open) {
    const auto c = static_cast<unsigned char>(byte);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 15];
    }
  }
  return address;
}

struct Server::State {
  ServerSettings settings;
  GuardedServer loopback4;
  GuardedServer loopback6;
  std::thread thread4;
  std::thread thread6;
  int port = 0;
  // Counts the changes of folder; before the jobs, which read it to the end.
  std::atomic<std::uint64_t> generation{0};
  JobRunner jobs;
  // Held shared by each request and background read that uses the game
  // folder, alone by a change of folder: none of them sees two folders.
  std::shared_mutex folderMutex;
  // The game folder that requests begin in; each keeps the one it began
  // with, whatever a change of folder puts here meanwhile.
  std::mutex gameFolderMutex;
  std::shared_ptr<const platform::GameFolder> gameFolder;
  std::mutex installsMutex;
  std::map<std::string, int> installs;  // the newest install job of each add-on file

  std::mutex mutex;
  std::condition_variable wake;
  bool quitting = false;
  std::chrono::steady_clock::time_point lastRequest = std::chrono::steady_clock::now();

  // The reads come after what they use (the catalog, touch()), so that they
  // end first.
  AddOnCatalog catalog;
  // A read's end counts as the page's request: the memory it used goes
  // back to the system once it is quiet.
  BackgroundRead<VerifyReading> verifying{
      inFolderNow<VerifyReading>([](ReadProgress&) { return readVerify(); }), [this] { touch(); },
      &folderMutex};
  BackgroundRead<std::string> examining{inFolderNow<std::string>([this](ReadProgress& progress) {
                                          return listAddOnsJson(catalog, progress);
                                        }),
                                        [this] { touch(); }, &folderMutex};
  std::mutex plansMutex;
  std::map<std::string, std::unique_ptr<BackgroundRead<Answer>>> plans;  // by add-on id
  // The add-on handed over before a game folder was chosen, once it is there.
  std::mutex openMutex;
  std::string openFile;
  std::string opened;

  explicit State(ServerSettings given)
      : settings(std::move(given)),
        loopback4(headLimitsOf(settings)),
        loopback6(headLimitsOf(settings)),
        gameFolder(settings.folder ? settings.folder : platform::gameFolderInUse().named(".")),
        openFile(settings.openFile) {}

  std::shared_ptr<const platform::GameFolder> folderNow() {
    const std::lock_guard<std::mutex> lock(gameFolderMutex);
    return gameFolder;
  }
  // A background read, in the game folder of the time it begins (it holds
  // folderMutex meanwhile).
  template <class Result>
  typename BackgroundRead<Result>::Read inFolderNow(typename BackgroundRead<Result>::Read read) {
    return [this, read = std::move(read)](ReadProgress& progress) {
      const platform::FolderInUse folder(folderNow());
      return read(progress);
    };
  }

  void configure(httplib::Server& server);
  HandlerResponse admit(const Request& req, Response& res);
  void touch() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      lastRequest = std::chrono::steady_clock::now();
    }
    wake.notify_all();  // run() gives the memory back once it is quiet again
  }

  // The routes.
  void state(Response& res);
  void folder(const Request& req, Response& res);
  void addOns(const Request& req, Response& res);
  void verify(const Request& req, Response& res);
  void plan(const Request& req, Response& res);
  void install(const Request& req, Response& res);
  void job(const Request& req, Response& res);
  void undo(const Request& req, Response& res);
  void forget(const Request& req, Response& res);
  void upload(const Request& req, Response& res, const httplib::ContentReader& reader);
  void open(const Request& req, Response& res);
  void bringHandedFile();
  void page(const Request& req, Response& res);
  void quit(Response& res);
  void requestQuit();

  std::optional<std::string> addOnFile(const Request& req, Response& res);
  // The job's work, run only in the game folder it was asked in.
  JobWork inThisFolder(JobWork work);
  bool installQueued(const std::string& file);
  std::optional<std::int64_t> installationId(const Request& req, Response& res);
  bool lockedByAnother();
  BackgroundRead<Answer>& planReading(const std::string& id, const std::string& file);
};

void Server::State::configure(httplib::Server& server) {
  // Time limits are the guard's (window/http_guard.h).
  server.set_payload_max_length(static_cast<std::size_t>(settings.uploadLimit + 64 * 1024));
  // The page is not to be framed, sniffed or cached by anyone.
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Cache-Control", "no-store"},
                              {"Referrer-Policy", "no-referrer"}});
  server.set_pre_routing_handler(
      [this](const Request& req, Response& res) { return admit(req, res); });
  // Told after each answer went out: quiet is counted from there.
  server.set_logger([this](const Request&, const Response&) { touch(); });

  // The routes that use the game folder hold it while they run, and work in
  // the one they began in.
  const auto held = [this](auto route) {
    return [this, route](const Request& req, Response& res) {
      const std::shared_lock<std::shared_mutex> folder(folderMutex);
      const platform::FolderInUse inFolder(folderNow());
      route(req, res);
    };
  };
  server.Get("/api/state", held([this](const Request&, Response& res) { state(res); }));
  server.Post("/api/folder", [this](const Request& req, Response& res) { folder(req, res); });
  server.Get("/api/addons", held([this](const Request& req, Response& res) { addOns(req, res); }));
  server.Post(kUploadRoute,
              [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
                upload(req, res, reader);
              });
  server.Get(R"(/api/addons/([^/]+)/plan)",
             held([this](const Request& req, Response& res) { plan(req, res); }));
  server.Post(R"(/api/addons/([^/]+)/install)",
              held([this](const Request& req, Response& res) { install(req, res); }));
  server.Get("/api/job", [this](const Request& req, Response& res) { job(req, res); });
  server.Get("/api/installations", held([](const Request& req, Response& res) {
               std::optional<std::vector<journal::InstallationRecord>> records =
                   readInstallationRecords();
               if (!records) return answerError(res, 500, msg::kJournalUnreadable);
               const InstallationGroups groups(std::move(*records));
               answerJson(res, 200, groups.historyJson(pagingOf(req, 100)));
             }));
  // The views tell an installation they do not know themselves.
  server.Get(R"(/api/installations/([^/]+))", held([](const Request& req, Response& res) {
               const std::optional<std::int64_t> id = numberParameter(req.matches[1]);
               if (!id) return answerError(res, 404, msg::kNotFound);
               answerView(res, journal::installationView(*id, pagingOf(req, 500)));
             }));
  server.Get(R"(/api/installations/([^/]+)/undo)", held([](const Request& req, Response& res) {
               const std::optional<std::int64_t> id = numberParameter(req.matches[1]);
               if (!id) return answerError(res, 404, msg::kNotFound);
               answerView(res, undoGroupPreview(*id));
             }));
  server.Get("/api/conflicts",
             held([](const Request&, Response& res) { answerView(res, groupedConflictsView()); }));
  server.Get("/api/verify", held([this](const Request& req, Response& res) { verify(req, res); }));
  server.Post(R"(/api/installations/([^/]+)/undo)",
              held([this](const Request& req, Response& res) { undo(req, res); }));
  server.Post(R"(/api/installations/([^/]+)/forget)",
              held([this](const Request& req, Response& res) { forget(req, res); }));
  server.Post("/api/open", held([this](const Request& req, Response& res) { open(req, res); }));
  server.Post("/api/quit", [this](const Request&, Response& res) { quit(res); });
  server.Get(R"(/api/.*)",
             [](const Request&, Response& res) { answerError(res, 404, msg::kNotFound); });
  server.Get(R"(/.*)", [this](const Request& req, Response& res) { page(req, res); });
}

// Every request passes here before any route: the Host first, then the
// token, then the origin of a change, then the size of the body.
HandlerResponse Server::State::admit(const Request& req, Response& res) {
  const std::string host = req.get_header_value("Host");
  if (!isLoopbackHost(host, port)) return refuse(res);
  if (req.method != "GET" && req.method != "POST") return refuse(res);
  if (req.has_param("token") && req.method == "GET" &&
      sameToken(req.get_param_value("token"), settings.token)) {
    // The token leaves the address bar and lives on in the cookie.
    touch();
    res.status = 303;
    res.set_header("Set-Cookie", tokenCookie(settings.token, port));
    res.set_header("Location", "/");  // the page; never a place the request names
    return HandlerResponse::Handled;
  }
  std::string given = cookieToken(req.get_header_value("Cookie"), port);
  if (given.empty()) given = bearerToken(req.get_header_value("Authorization"));
  if (!sameToken(given, settings.token)) return refuse(res);
  if (req.method == "POST" &&
      !isOwnOrigin(req.get_header_value("Origin"), req.get_header_value("Referer"), host)) {
    return refuse(res);
  }
  touch();
  const std::uint64_t limit =
      req.path == kUploadRoute ? settings.uploadLimit + 64 * 1024 : settings.formLimit;
  const bool chunked = req.has_header("Transfer-Encoding");
  const std::optional<std::int64_t> length =
      numberParameter(req.get_header_value("Content-Length"));
  const bool tooLong =
      req.has_header("Content-Length") && (!length || static_cast<std::uint64_t>(*length) > limit);
  if ((chunked && req.path != kUploadRoute) || tooLong) {
    res.set_header("Connection", "close");
    answerError(res, 413, msg::kTooLarge);
    return HandlerResponse::Handled;
  }
  return HandlerResponse::Unhandled;
}

bool Server::State::lockedByAnother() {
  // This server's own change holds the lock; otherwise nobody may.
  if (jobs.busy()) return false;
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  if (files->entryKind(journal::kFolder) != platform::EntryKind::folder) return false;
  platform::LockOutcome outcome = platform::LockOutcome::failed;
  const std::unique_ptr<platform::FileLock> lock =
      files->lockFile(journal::kLockFile, false, outcome);
  return outcome == platform::LockOutcome::busy;
}

void Server::State::state(Response& res) {
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  const std::vector<std::string> missing = missingMarkerFiles(*files);
  JsonWriter json;
  json.beginObject();
  json.key("version").text(vkt::programVersion());
  json.key("folder").text(platform::gameFolderInUse().fullName());
  json.key("gameFolder").boolean(missing.empty());
  json.key("missing").beginArray();
  for (const std::string& marker : missing) json.text(marker);
  json.endArray();
  json.key("busy").boolean(jobs.busy());
  json.key("lockedByAnother").boolean(lockedByAnother());
  json.key("recentFolders").beginArray();
  for (const std::string& folder : settings.recentFolders) json.text(folder);
  json.endArray();
  {
    const std::lock_guard<std::mutex> lock(openMutex);
    if (!opened.empty()) json.key("open").text(opened);
  }
  json.endObject();
  answerJson(res, 200, json.str());
}

void Server::State::folder(const Request& req, Response& res) {
  const std::string path = req.get_param_value("path");
  if (!isAcceptableFolderPath(path) || req.get_param_value_count("path") != 1) {
    answerError(res, 400, msg::kBadRequest);
    return;
  }
  std::vector<std::string> missing;
  // A new game folder, whatever folder it names: requests at work keep theirs.
  const std::shared_ptr<const platform::GameFolder> next = folderNow()->enter(path);
  if (next) {
    const platform::FolderInUse inNext(next);
    const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(next);
    missing = missingMarkerFiles(*files);
  }
  const bool entered = next && missing.empty();
  std::map<std::string, std::unique_ptr<BackgroundRead<Answer>>> oldPlans;  // let go unlocked
  if (entered)
    jobs.exclusively([&] {
      const std::unique_lock<std::shared_mutex> alone(folderMutex);
      {
        const std::lock_guard<std::mutex> lock(gameFolderMutex);
        gameFolder = next;
      }
      // Even the same folder again: what was read or named before is not used.
      ++generation;
      catalog.clear();
      examining.drop();
      verifying.drop();
      const std::lock_guard<std::mutex> lock(plansMutex);
      oldPlans.swap(plans);
    });
  oldPlans.clear();
  if (entered) {
    const std::shared_lock<std::shared_mutex> folderHeld(folderMutex);
    const platform::FolderInUse inNext(next);
    if (settings.folderEntered) {
      settings.folderEntered(next->fullName().empty() ? path : next->fullName());
    }
    bringHandedFile();
    state(res);
    return;
  }
  JsonWriter json;
  json.beginObject().key("error").text(msg::kNotAGameFolder).key("missing").beginArray();
  for (const std::string& marker : missing) json.text(marker);
  json.endArray().endObject();
  answerJson(res, 400, json.str());
}

namespace {

// The members that tell a read's progress, for an answer while it runs.
std::string readingMembers(bool running, std::uint64_t read, std::int64_t done,
                           std::int64_t total) {
  JsonWriter json;
  json.beginObject();
  json.key("running").boolean(running);
  json.key("read").number(static_cast<std::int64_t>(read));
  json.key("done").number(done);
  json.key("total").number(total);
  json.endObject();
  const std::string text = json.str();
  return text.substr(1, text.size() - 2);
}

}  // namespace

// Every listing asks for the add-ons to be examined anew (only those whose
// size or time stamp changed are read again). It answers at once with the
// last listing; while a newer one is made, "running" is true and the page
// asks again with "read".
void Server::State::addOns(const Request& req, Response& res) {
  const AskedRead asked = readAskedFor(req, "read", examining.asked());
  if (asked.unknown) return answerError(res, 404, msg::kNotFound);
  const std::uint64_t read = asked.given ? asked.number : examining.refresh();
  const auto snapshot = examining.waitFor(read, kPatience);
  const bool running = snapshot.lastRead < read;
  std::string text =
      "{" + readingMembers(running, read, running ? snapshot.done : snapshot.total, snapshot.total);
  // The listing is JSON already, an object: its members go in as they are.
  text += snapshot.last ? "," + snapshot.last->substr(1) : std::string(",\"addons\":[]}");
  answerJson(res, 200, text);
}

// Verify checks every installed file: in the background. Its changed files
// are answered a page at a time, once the read asked for is done.
void Server::State::verify(const Request& req, Response& res) {
  const AskedRead asked = readAskedFor(req, "read", verifying.asked());
  if (asked.unknown) return answerError(res, 404, msg::kNotFound);
  const std::uint64_t read = asked.given ? asked.number : verifying.refresh();
  const auto snapshot = verifying.waitFor(read, kPatience);
  if (snapshot.lastRead < read || !snapshot.last) {
    return answerJson(res, 200, "{\"state\":\"running\"," + readingMembers(true, read, 0, 0) + "}");
  }
  if (snapshot.last->status != journal::ViewStatus::ok) {
    return answerError(res, 500, msg::kJournalUnreadable);
  }
  answerJson(res, 200,
             verifyPageJson(*snapshot.last, snapshot.lastRead, pagingOf(req, kVerifyPage)));
}

BackgroundRead<Answer>& Server::State::planReading(const std::string& id, const std::string& file) {
  const std::lock_guard<std::mutex> lock(plansMutex);
  std::unique_ptr<BackgroundRead<Answer>>& reading = plans[id];
  if (!reading) {
    reading = std::make_unique<BackgroundRead<Answer>>(
        inFolderNow<Answer>([file](ReadProgress&) { return readPlan(file); }), [this] { touch(); },
        &folderMutex);
  }
  return *reading;
}

std::optional<std::string> Server::State::addOnFile(const Request& req, Response& res) {
  std::optional<std::string> file = catalog.fileOf(req.matches[1]);
  if (file) return file;
  // An id of the game folder before a change names nothing here.
  if (catalog.isStale(req.matches[1])) {
    answerError(res, 409, msg::kFolderChanged);
  } else {
    answerError(res, 404, msg::kNotFound);
  }
  return std::nullopt;
}

// A plan is made in the background: 202 with "planning" until it is there.
// Once served it is let go, so that a large one is not kept.
void Server::State::plan(const Request& req, Response& res) {
  const std::optional<std::string> file = addOnFile(req, res);
  if (!file) return;
  BackgroundRead<Answer>& reading = planReading(req.matches[1], *file);
  const AskedRead asked = readAskedFor(req, "read", reading.asked());
  if (asked.unknown) return answerError(res, 404, msg::kNotFound);
  std::uint64_t read = asked.given ? asked.number : reading.refresh();
  auto snapshot = reading.waitFor(read, kPatience);
  if (snapshot.lastRead >= read && !snapshot.last) {  // served already: made anew
    read = reading.refresh();
    snapshot = reading.waitFor(read, kPatience);
  }
  if (snapshot.lastRead >= read) {
    reading.drop();
    return answerJson(res, snapshot.last->status, snapshot.last->json);
  }
  answerJson(res, 202, "{\"state\":\"planning\"," + readingMembers(true, read, 0, 0) + "}");
}

void Server::State::install(const Request& req, Response& res) {
  const std::optional<std::string> file = addOnFile(req, res);
  if (!file) return;
  ReplaceChoices choices;
  const std::string replace = req.get_param_value("replace");
  if (replace != "always" && replace != "never" && !replace.empty()) {
    return answerError(res, 400, msg::kBadRequest);
  }
  choices.replaceAll = replace == "always";
  for (const auto& [name, answer] : {std::pair("keep", false), std::pair("overwrite", true)}) {
    for (std::size_t i = 0; i < req.get_param_value_count(name); ++i) {
      const std::optional<std::int64_t> index = numberParameter(req.get_param_value(name, i));
      if (!index) return answerError(res, 400, msg::kBadRequest);
      choices.byIndex[static_cast<std::size_t>(*index)] = answer;
    }
  }
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  if (!isInGameFolder(*files)) return answerError(res, 400, msg::kNotAGameFolder);
  auto plan = std::make_shared<vkt::FilePlan>(vkt::planInWorkingFolder(*file));
  if (plan->state == vkt::PlanFileState::cannotOpen) {
    return answerError(res, 404, msg::kCannotOpen);
  }
  if (plan->state == vkt::PlanFileState::notRecognised) {
    return answerError(res, 400, msg::kNotRecognised);
  }
  std::optional<ReplaceAnswers> answers = answersFor(*plan, choices);
  if (!answers) return answerError(res, 400, msg::kBadRequest);
  // A second click, or a second tab, while the first install waits or runs.
  const std::lock_guard<std::mutex> lock(installsMutex);
  if (installQueued(*file)) return answerError(res, 409, msg::kAlreadyQueued);
  const int id = jobs.start(
      JobKind::install,
      inThisFolder([file = *file, plan, answers = std::move(*answers)](JobProgress& progress) {
        return installAddOn(file, *plan, answers, progress);
      }));
  installs[*file] = id;
  JsonWriter json;
  json.beginObject().key("job").number(id).endObject();
  answerJson(res, 202, json.str());
}

JobWork Server::State::inThisFolder(JobWork work) {
  return [this, asked = generation.load(), folder = platform::sharedGameFolderInUse(),
          work = std::move(work)](JobProgress& progress) {
    // Jobs and changes of folder take turns: the generation holds while it runs.
    if (generation.load() != asked) return JobOutcome{std::nullopt, msg::kFolderChanged};
    const platform::FolderInUse inFolder(folder);
    return work(progress);
  };
}

bool Server::State::installQueued(const std::string& file) {
  const auto found = installs.find(file);
  if (found == installs.end()) return false;
  const std::optional<JobStatus> status = jobs.status(found->second);
  return status && (status->state == JobState::waiting || status->state == JobState::running);
}

void Server::State::job(const Request& req, Response& res) {
  std::optional<int> id;
  if (req.has_param("job")) {
    const std::optional<std::int64_t> number = numberParameter(req.get_param_value("job"));
    if (!number) return answerError(res, 404, msg::kNotFound);
    id = static_cast<int>(*number);
  }
  const std::optional<JobStatus> status = jobs.status(id);
  if (!status) {
    if (id) return answerError(res, 404, msg::kNotFound);
    return answerJson(res, 200, "{\"job\":null}");
  }
  JsonWriter json;
  json.beginObject();
  json.key("job").number(status->id);
  json.key("kind").text(jobKindName(status->kind));
  json.key("state").text(jobStateName(status->state));
  json.key("done").number(status->done);
  json.key("total").number(status->total);
  std::string text = json.str();
  // The result is JSON already: it goes in as it is.
  text += ",\"result\":";
  text += status->outcome.resultJson.value_or("null");
  if (status->state == JobState::failed) text += ",\"error\":" + jsonQuoted(status->outcome.error);
  text += "}";
  answerJson(res, 200, text);
}

std::optional<std::int64_t> Server::State::installationId(const Request& req, Response& res) {
  const std::optional<std::int64_t> id = numberParameter(req.matches[1]);
  if (!id || !isInstallationGroup(*id)) {
    answerError(res, 404, msg::kNotFound);
    return std::nullopt;
  }
  return id;
}

void Server::State::undo(const Request& req, Response& res) {
  const std::optional<std::int64_t> id = installationId(req, res);
  if (!id) return;
  // Files are forced by path: the job checks them again against the
  // preview it runs, which may come after other jobs.
  std::set<std::string> force;
  const std::optional<std::set<std::string>> forceable =
      req.has_param("force") ? groupForceablePaths(*id) : std::nullopt;
  for (std::size_t i = 0; i < req.get_param_value_count("force"); ++i) {
    const std::string path = req.get_param_value("force", i);
    if (!forceable || forceable->count(path) == 0) return answerError(res, 400, msg::kBadRequest);
    force.insert(path);
  }
  const int job = jobs.start(JobKind::undo, inThisFolder([id = *id, force](JobProgress& progress) {
                               return undoInstallation(id, force, progress);
                             }));
  JsonWriter json;
  json.beginObject().key("job").number(job).endObject();
  answerJson(res, 202, json.str());
}

void Server::State::forget(const Request& req, Response& res) {
  const std::optional<std::int64_t> id = installationId(req, res);
  if (!id) return;
  const int job = jobs.start(JobKind::forget, inThisFolder([id = *id](JobProgress& progress) {
                               return forgetInstallation(id, progress);
                             }));
  JsonWriter json;
  json.beginObject().key("job").number(job).endObject();
  answerJson(res, 202, json.str());
}

void Server::State::upload(const Request& req, Response& res,
                           const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data()) return answerError(res, 400, msg::kBadRequest);
  // The body may take long to come: the folder is not held meanwhile, and
  // a change of folder does not wait for it. The upload goes on in the
  // folder it began in.
  std::uint64_t began = 0;
  std::shared_ptr<const platform::GameFolder> folder;
  {
    const std::shared_lock<std::shared_mutex> folderHeld(folderMutex);
    began = generation.load();
    folder = folderNow();
  }
  const platform::FolderInUse inFolder(std::move(folder));
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  if (!isInGameFolder(*files)) return answerError(res, 400, msg::kNotAGameFolder);
  std::unique_ptr<platform::StagedFile> staged;
  std::string target;
  std::uint64_t written = 0;
  std::string start;  // the first bytes, which tell an add-on
  const char* error = nullptr;
  const bool whole = reader(
      [&](const httplib::MultipartFormData& part) {
        if (part.name != "file" || staged || error) {
          if (!error) error = msg::kBadRequest;
          return false;
        }
        if (!isAcceptableUploadName(part.filename)) {
          error = msg::kBadName;
          return false;
        }
        target = std::string(kUploadFolder) + "/" + part.filename;
        if (!files->isEnterableFolder(kUploadFolder)) files->makeFolder(kUploadFolder);
        if (files->entryKind(target) != platform::EntryKind::missing) {
          error = msg::kExists;
          return false;
        }
        staged = files->stage(target, true);
        if (!staged) error = msg::kCannotWrite;
        return staged != nullptr;
      },
      [&](const char* data, std::size_t size) {
        if (!staged) return false;
        written += size;
        if (written > settings.uploadLimit) {
          error = msg::kTooLarge;
          return false;
        }
        if (start.size() < 3) {
          start.append(data, std::min<std::size_t>(size, 3 - start.size()));
          if (!mightStartAnAddOn(start)) {
            error = msg::kNotRecognised;
            return false;
          }
        }
        if (!staged->write(data, size)) {
          error = msg::kCannotWrite;
          return false;
        }
        return true;
      });
  // A body cut off or stalled is no add-on: nothing of it is kept.
  if (!error && (!staged || !whole)) error = msg::kBadRequest;
  if (!error && !startsAsAnAddOn(start)) error = msg::kNotRecognised;
  if (error) {
    if (staged) staged->discard();
    res.set_header("Connection", "close");
    const bool exists = error == msg::kExists;
    return answerError(res, error == msg::kTooLarge ? 413 : exists ? 409 : 400, error);
  }
  // Never over a file that came meanwhile.
  if (!staged->finish() || files->entryKind(target) != platform::EntryKind::missing ||
      staged->commit() != platform::CommitResult::committed) {
    staged->discard();
    return answerError(res, 409, msg::kExists);
  }
  // The catalog names the add-ons of the folder now: one left meanwhile
  // is not put in it.
  const std::shared_lock<std::shared_mutex> folderHeld(folderMutex);
  if (generation.load() != began) return answerError(res, 409, msg::kFolderChanged);
  const AddOn addOn =
      catalog.describe(target, static_cast<std::int64_t>(written), addOnNamesIn(*files));
  JsonWriter json;
  writeAddOnJson(json, addOn, {}, addOnNamesIn(*files));
  answerJson(res, 200, json.str());
}

// The file vkt window --open was given when no game folder was known: it
// comes in with the first game folder entered.
void Server::State::bringHandedFile() {
  const std::lock_guard<std::mutex> lock(openMutex);
  if (openFile.empty()) return;
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  const BroughtAddOn brought = bringIntoGameFolder(*files, openFile);
  openFile.clear();
  opened = brought.path;
}

// A launcher's, or a second vkt window --open's: an add-on file from
// anywhere is brought into the game folder and, with show=1, its plan shown
// in the browser.
void Server::State::open(const Request& req, Response& res) {
  const std::string source = req.get_param_value("file");
  if (!isAcceptableFolderPath(source) || req.get_param_value_count("file") != 1) {
    return answerError(res, 400, msg::kBadRequest);
  }
  const std::unique_ptr<platform::FileSystem> files = platform::openFileSystem(".");
  if (!isInGameFolder(*files)) return answerError(res, 400, msg::kNotAGameFolder);
  const BroughtAddOn brought = bringIntoGameFolder(*files, source);
  if (brought.error) {
    const bool exists = brought.error == msg::kExists;
    return answerError(res,
                       exists                              ? 409
                       : brought.error == msg::kCannotOpen ? 404
                                                           : 400,
                       brought.error);
  }
  if (req.get_param_value("show") == "1" && settings.showPage) {
    settings.showPage(pageAddress(port, settings.token, brought.path));
  }
  JsonWriter json;
  json.beginObject().key("open").text(brought.path).endObject();
  answerJson(res, 200, json.str());
}

void Server::State::page(const Request& req, Response& res) {
  const PageFile* file = findPageFile(req.path);
  if (!file) {
    res.status = 404;
    return;
  }
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
  res.set_content(std::string(file->bytes), std::string(file->contentType));
}

void Server::State::requestQuit() {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    quitting = true;
  }
  wake.notify_all();
}

void Server::State::quit(Response& res) {
  requestQuit();
  answerJson(res, 200, "{\"quitting\":true}");
}

Server::Server(ServerSettings settings) : state_(std::make_unique<State>(std::move(settings))) {}

Server::~Server() {
  state_->loopback4.stop();
  state_->loopback6.stop();
  if (state_->thread4.joinable()) state_->thread4.join();
  if (state_->thread6.joinable()) state_->thread6.join();
}

bool Server::start() {
  State& state = *state_;
  state.configure(state.loopback4);
  state.configure(state.loopback6);
  if (state.settings.port == 0) {
    state.port = state.loopback4.bind_to_any_port("127.0.0.1");
    if (state.port <= 0) return false;
  } else {
    if (!state.loopback4.bind_to_port("127.0.0.1", state.settings.port)) return false;
    state.port = state.settings.port;
  }
  state.loopback4.widenBacklog();
  state.thread4 = std::thread([&state] { state.loopback4.listen_after_bind(); });
  // IPv6's loopback is there on most systems, not all: without it, 127.0.0.1 serves.
  state.loopback6.set_address_family(AF_INET6);
  if (state.loopback6.bind_to_port("::1", state.port)) {
    state.loopback6.widenBacklog();
    state.thread6 = std::thread([&state] { state.loopback6.listen_after_bind(); });
  }
  // Until then a stop would not be seen by the listening loops.
  waitUntilRunning(state.loopback4);
  if (state.thread6.joinable()) waitUntilRunning(state.loopback6);
  state.examining.refresh();  // the page's first listing finds them examined
  return true;
}

int Server::port() const {
  return state_->port;
}

std::string Server::address() const {
  return pageAddress(state_->port, state_->settings.token);
}

void Server::run(std::chrono::milliseconds idle) {
  State& state = *state_;
  std::unique_lock<std::mutex> lock(state.mutex);
  state.lastRequest = std::chrono::steady_clock::now();  // idle from here on
  bool released = true;  // nothing asked since the memory was last given back
  auto lastSeen = state.lastRequest;
  for (;;) {
    if (state.quitting) break;
    const auto now = std::chrono::steady_clock::now();
    if (state.lastRequest != lastSeen) {
      lastSeen = state.lastRequest;
      released = false;
    }
    // A large answer leaves the heap large: once the page is quiet for a
    // moment, what was freed goes back to the system.
    const auto quiet = state.lastRequest + kQuietBeforeRelease;
    if (!released && now >= quiet && !state.jobs.busy()) {
      platform::releaseFreeMemory();
      released = true;
    }
    const auto deadline = state.lastRequest + idle;
    if (now >= deadline) {
      if (!state.jobs.busy()) break;
      state.lastRequest = now;  // a change runs: not idle
      continue;
    }
    state.wake.wait_until(
        lock, released ? deadline : std::min(deadline, std::max(quiet, now + kQuietBeforeRelease)));
  }
  lock.unlock();
  state.loopback4.stop();
  state.loopback6.stop();
  if (state.thread4.joinable()) state.thread4.join();
  if (state.thread6.joinable()) state.thread6.join();
}

void Server::quit() {
  state_->requestQuit();
}

}  // namespace vived::window
