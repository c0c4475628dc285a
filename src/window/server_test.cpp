// The window's server in process, on a port the system chooses, attacked and
// used over HTTP as the page and a launcher would.
#include "window/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "archive/archive_builder.h"
#include "encoding/json.h"
#include "journal/journal.h"
#include "support/game_folder.h"
#include "support/scripted_console.h"
#include "support/zip_maker.h"
#include "vkt/install.h"
#include "window/background.h"
#include "window/jobs.h"
#include "window/window_command.h"

namespace vived::window {
namespace {

using namespace std::chrono_literals;
using testing::GameFolder;

constexpr char kToken[] = "00112233445566778899aabbccddeeff";

class WindowServerTest : public ::testing::Test {
 protected:
  void startServer(ServerSettings settings = {}) {
    settings.token = kToken;
    settings.readTimeout = 300ms;
    server_ = std::make_unique<Server>(settings);
    ASSERT_TRUE(server_->start());
  }
  void SetUp() override { startServer(); }

  int port() const { return server_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string origin() const { return "http://" + host(); }

  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(10, 0);
    return client;
  }
  httplib::Headers authorised() const {
    return {{"Authorization", std::string("Bearer ") + kToken}};
  }
  httplib::Headers fromThePage() const {
    httplib::Headers headers = authorised();
    headers.emplace("Origin", origin());
    return headers;
  }

  httplib::Result get(const std::string& path) { return client().Get(path, authorised()); }
  httplib::Result post(const std::string& path, const std::string& form) {
    return client().Post(path, fromThePage(), form, "application/x-www-form-urlencoded");
  }

  // The JSON text of a member, crudely: enough to find ids in answers.
  static std::string member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    std::size_t end = start;
    if (json[start] == '"') {
      end = json.find('"', start + 1) + 1;
    } else {
      end = json.find_first_of(",}]", start);
    }
    std::string value = json.substr(start, end - start);
    if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }

  // The answer of a read that runs in the background, once it is done: asks
  // again with the read's number while it runs.
  httplib::Result settled(const std::string& path) {
    httplib::Result result = get(path);
    const char* separator = path.find('?') == std::string::npos ? "?" : "&";
    for (int i = 0; i < 1000 && result && member(result->body, "running") == "true"; ++i) {
      std::this_thread::sleep_for(5ms);
      result = get(path + separator + "read=" + member(result->body, "read"));
    }
    return result;
  }

  std::string addOnIdOf(const std::string& file) {
    const httplib::Result listed = settled("/api/addons");
    if (!listed) return "";
    const std::size_t at = listed->body.find("\"file\":\"" + file + "\"");
    if (at == std::string::npos) return "";
    const std::size_t id = listed->body.rfind("\"id\":\"", at);
    return member(listed->body.substr(id), "id");
  }

  // Waits for job to end; its state and answer.
  std::string waitForJob(const std::string& job) {
    for (int i = 0; i < 500; ++i) {
      const httplib::Result status = get("/api/job?job=" + job);
      if (!status) return "";
      const std::string state = member(status->body, "state");
      if (state == "done" || state == "failed") return status->body;
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

  GameFolder game_;
  std::unique_ptr<Server> server_;
};

struct RefusalCase {
  const char* name;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>>
      headers;  // HOST and ORIGIN stand for the server's
};

TEST_F(WindowServerTest, RefusesRequestsWithoutTheTokenFromElsewhereOrFromAnotherOrigin) {
  const std::string bearer = std::string("Bearer ") + kToken;
  const std::string cookie = "vived_token_" + std::to_string(port()) + "=" + kToken;
  const RefusalCase cases[] = {
      // Cookies do not tell ports apart: one not named after this port may be
      // another local server's.
      {"the cookie of no port",
       "GET",
       "/api/state",
       {{"Cookie", std::string("vived_token=") + kToken}}},
      {"the cookie of another port",
       "GET",
       "/api/state",
       {{"Cookie", "vived_token_" + std::to_string(port() + 1) + "=" + kToken}}},
      {"no token", "GET", "/api/state", {}},
      {"wrong token",
       "GET",
       "/api/state",
       {{"Authorization", "Bearer 00112233445566778899aabbccddeefe"}}},
      {"wrong cookie", "GET", "/api/state", {{"Cookie", "vived_token=x"}}},
      {"wrong token in the address", "GET", "/api/state?token=abc", {}},
      {"no token for the page", "GET", "/", {}},
      {"foreign host", "GET", "/api/state", {{"Authorization", bearer}, {"Host", "evil.example"}}},
      {"rebound host", "GET", "/api/state", {{"Cookie", cookie}, {"Host", "evil.example:PORT"}}},
      {"host without the port",
       "GET",
       "/api/state",
       {{"Authorization", bearer}, {"Host", "127.0.0.1"}}},
      {"cross-origin post",
       "POST",
       "/api/quit",
       {{"Cookie", cookie}, {"Origin", "http://evil.example"}}},
      {"post from another port",
       "POST",
       "/api/quit",
       {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}},
      {"post without origin", "POST", "/api/quit", {{"Cookie", cookie}}},
      {"post with a foreign referer",
       "POST",
       "/api/quit",
       {{"Cookie", cookie}, {"Referer", "http://evil.example/x"}}},
      {"another method", "PUT", "/api/quit", {{"Authorization", bearer}, {"Origin", "ORIGIN"}}},
  };
  for (const RefusalCase& c : cases) {
    httplib::Headers headers;
    for (auto [name, value] : c.headers) {
      if (value.ends_with(":PORT")) value.replace(value.size() - 4, 4, std::to_string(port()));
      if (value == "ORIGIN") value = origin();
      headers.emplace(name, value);
    }
    httplib::Result result = c.method == "GET"    ? client().Get(c.path, headers)
                             : c.method == "POST" ? client().Post(c.path, headers, "", "text/plain")
                                                  : client().Put(c.path, headers, "", "text/plain");
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, 403) << c.name;
    EXPECT_EQ(result->body, "") << c.name;
    EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin")) << c.name;
  }
  // Still serving: none of them was a quit.
  const httplib::Result state = get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
}

TEST_F(WindowServerTest, TheTokenInTheAddressBecomesACookieAndLeavesTheAddress) {
  const httplib::Result first = client().Get(std::string("/?token=") + kToken);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  const std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "vived_token_" + std::to_string(port()) + "=" + kToken +
                        "; HttpOnly; SameSite=Strict; Path=/");
  const httplib::Result later =
      client().Get("/api/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
  EXPECT_EQ(member(later->body, "gameFolder"), "true");
  for (const std::string name : {"localhost", "[::1]"}) {
    const httplib::Result byName =
        client().Get("/api/state", {{"Authorization", std::string("Bearer ") + kToken},
                                    {"Host", name + ":" + std::to_string(port())}});
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->status, 200) << name;
  }
}

TEST_F(WindowServerTest, IdsNeverListedAndPathsInParametersAreRefused) {
  game_.write("addons/one.vkt", "");
  ASSERT_TRUE(ArchiveBuilder().add("a.txt", "new a").writeTo("addons/one.vkt"));
  game_.write("a.txt", "old a");
  const std::string one = addOnIdOf("addons/one.vkt");
  ASSERT_FALSE(one.empty());
  const std::vector<std::string> before = game_.tree();
  const std::string stateBefore = get("/api/state")->body;
  struct Case {
    std::string method, path, form;
    int status;
  };
  const Case cases[] = {
      {"GET", "/api/addons/a999/plan", "", 404},
      {"GET", "/api/addons/..%2faddons%2fone.vkt/plan", "", 404},
      {"GET", "/api/addons/addons%2fone.vkt/plan", "", 404},
      {"GET", "/api/addons/%2Fetc%2Fpasswd/plan", "", 404},
      {"POST", "/api/addons/a999/install", "replace=always", 404},
      {"POST", "/api/addons/" + one + "/install", "replace=sometimes", 400},
      {"POST", "/api/addons/" + one + "/install", "keep=-1", 400},
      {"POST", "/api/addons/" + one + "/install", "keep=99", 400},
      {"POST", "/api/addons/" + one + "/install", "overwrite=..%2fa.txt", 400},
      {"POST", "/api/installations/1/undo", "", 404},
      {"POST", "/api/installations/..%2f1/undo", "", 404},
      {"POST", "/api/installations/1x/forget", "", 404},
      {"GET", "/api/job?job=77", "", 404},
      {"GET", "/api/job?job=..", "", 404},
      // A read never begun is not running: it is nothing.
      {"GET", "/api/addons?read=999999", "", 404},
      {"GET", "/api/addons?read=x", "", 404},
      {"GET", "/api/verify?read=999999", "", 404},
      {"GET", "/api/addons/" + one + "/plan?read=99", "", 404},
      {"POST", "/api/folder", "path=", 400},
      {"POST", "/api/folder", "path=..", 400},
      {"POST", "/api/folder", "path=%2Ftmp", 400},
      {"GET", "/..%2f..%2fetc%2fpasswd", "", 404},
      {"GET", "/api/nothing", "", 404},
  };
  for (const Case& c : cases) {
    const httplib::Result result = c.method == "GET" ? get(c.path) : post(c.path, c.form);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.method << " " << c.path << " " << c.form;
  }
  // A folder is a whole absolute path: never one cut at a zero byte, nor
  // one relative to wherever the server happens to be.
  game_.makeFolder("inner/data");
  for (const std::string& path :
       {game_.path().string() + "%00x", std::string("inner"), std::string("./")}) {
    const httplib::Result result = post("/api/folder", "path=" + path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 400) << path;
    EXPECT_EQ(member(result->body, "error"), "bad-request") << path;
  }
  EXPECT_EQ(get("/api/state")->body, stateBefore);  // still this game folder
  std::filesystem::remove_all(game_.path() / "inner");
  EXPECT_EQ(game_.tree(), before);
  EXPECT_EQ(game_.read("a.txt"), "old a");
}

// After a change of folder, even to the same one, an id listed before
// names nothing: a stale tab's install is refused, never run on another
// add-on.
TEST_F(WindowServerTest, IdsFromBeforeAChangeOfFolderAreRefused) {
  game_.makeFolder("addons");
  ASSERT_TRUE(ArchiveBuilder().add("a.txt", "from a").writeTo("addons/a.vkt"));
  ASSERT_TRUE(ArchiveBuilder().add("b.txt", "from b").writeTo("addons/b.vkt"));
  const std::string old = addOnIdOf("addons/a.vkt");
  ASSERT_FALSE(old.empty());
  const httplib::Result changed = post("/api/folder", "path=" + game_.path().string());
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->status, 200) << changed->body;
  // The new listing finds b first this time: its id must not be the old one of a.
  std::filesystem::rename(game_.path() / "addons/a.vkt", game_.path() / "addons/z.vkt");
  const std::string now = addOnIdOf("addons/b.vkt");
  ASSERT_FALSE(now.empty());
  EXPECT_NE(now, old);
  const std::vector<std::string> before = game_.tree();
  const httplib::Result plan = get("/api/addons/" + old + "/plan");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->status, 409);
  const httplib::Result install = post("/api/addons/" + old + "/install", "replace=always");
  ASSERT_TRUE(install);
  EXPECT_EQ(install->status, 409);
  EXPECT_EQ(member(install->body, "error"), "folder-changed");
  EXPECT_EQ(game_.tree(), before);
}

// A listing made while the folder changes is of one folder or the other,
// never files found in one and read in the other.
TEST_F(WindowServerTest, AListingNeverMixesTwoFolders) {
  game_.makeFolder("addons");
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(ArchiveBuilder()
                    .add("f" + std::to_string(i) + ".txt", "x")
                    .writeTo("addons/m" + std::to_string(i) + ".vkt"));
  }
  const std::string first = game_.path().string();
  GameFolder second;  // the working folder now; the server's stays first
  const std::string other = second.path().string();
  std::atomic<bool> switching{true};
  std::thread changer([&] {
    for (int i = 0; switching && i < 200; ++i) {
      post("/api/folder", "path=" + (i % 2 == 0 ? other : first));
    }
  });
  int listings = 0;
  for (; listings < 30; ++listings) {
    const httplib::Result listed = settled("/api/addons");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->body.find("cannot-open"), std::string::npos) << listed->body.substr(0, 400);
  }
  switching = false;
  changer.join();
}

// The files an undo forces are named by path, and the undo forces those;
// its progress counts the files.
TEST_F(WindowServerTest, AnUndoForcesTheFilesNamedByPath) {
  game_.makeFolder("addons");
  ASSERT_TRUE(ArchiveBuilder().add("a.txt", "new a").add("b.txt", "new b").writeTo("addons/m.vkt"));
  const httplib::Result started =
      post("/api/addons/" + addOnIdOf("addons/m.vkt") + "/install", "replace=always");
  ASSERT_TRUE(started);
  ASSERT_EQ(member(waitForJob(member(started->body, "job")), "state"), "done");
  game_.write("a.txt", "edited a");
  game_.write("b.txt", "edited b");
  const httplib::Result undone = post("/api/installations/1/undo", "force=b.txt");
  ASSERT_TRUE(undone);
  ASSERT_EQ(undone->status, 202) << undone->body;
  const std::string job = waitForJob(member(undone->body, "job"));
  EXPECT_EQ(member(job, "state"), "done");
  // Its progress counted the files, as an install's does.
  EXPECT_EQ(member(job, "done") + " of " + member(job, "total"), "2 of 2");
  EXPECT_EQ(game_.read("a.txt"), "edited a");
  EXPECT_FALSE(game_.exists("b.txt"));
}

httplib::MultipartFormDataItems uploadOf(const std::string& name, const std::string& bytes) {
  return {{"file", bytes, name, "application/octet-stream"}};
}

TEST_F(WindowServerTest, AnUploadIsNamedAsAnEntryWouldBeAndReplacesNothing) {
  std::string archive;
  ASSERT_TRUE(ArchiveBuilder().add("u.txt", "u").writeTo("u.vkt"));
  archive = *game_.read("u.vkt");
  const char* refusedNames[] = {"../up.vkt", "a/b.vkt", "a\\b.vkt",  "CON.vkt",
                                "com1.zip",  "up.vkt.", "up.txt",    "",
                                ".vkt",      "up?.vkt", "up\x01.vkt"};
  for (const char* name : refusedNames) {
    const httplib::Result result =
        client().Post("/api/addons", fromThePage(), uploadOf(name, archive));
    ASSERT_TRUE(result) << name;
    EXPECT_EQ(result->status, 400) << name;
  }
  EXPECT_FALSE(game_.exists("addons"));
  EXPECT_FALSE(game_.exists("../up.vkt"));

  const httplib::Result saved =
      client().Post("/api/addons", fromThePage(), uploadOf("up.vkt", archive));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(member(saved->body, "file"), "addons/up.vkt");
  EXPECT_EQ(member(saved->body, "entries"), "1");
  EXPECT_EQ(game_.read("addons/up.vkt"), archive);
  EXPECT_EQ(game_.read("u.txt"), std::nullopt);  // never installed

  const httplib::Result again =
      client().Post("/api/addons", fromThePage(), uploadOf("up.vkt", "other bytes"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(game_.read("addons/up.vkt"), archive);
  EXPECT_EQ(game_.tree(),
            (std::vector<std::string>{"addons/", "addons/up.vkt", "data/", "data/tarnid.dat",
                                      "ijl15.dll", "tarnholm.exe", "u.vkt"}));
}

// Only an add-on is taken: bytes that are neither a VKT archive nor a ZIP
// container never land among the add-ons.
TEST_F(WindowServerTest, AnUploadThatIsNoAddOnIsRefused) {
  game_.makeFolder("addons");
  const std::vector<std::string> before = game_.tree();
  for (const std::string& bytes :
       {std::string(), std::string("<html><script>x</script></html>"), std::string("VK"),
        std::string("\x01\x02\x03random bytes"), std::string("VKX and more")}) {
    const httplib::Result result =
        client().Post("/api/addons", fromThePage(), uploadOf("up.vkt", bytes));
    ASSERT_TRUE(result) << bytes;
    EXPECT_EQ(result->status, 400) << bytes;
    EXPECT_EQ(member(result->body, "error"), "not-recognised") << bytes;
  }
  EXPECT_EQ(game_.tree(), before);
  const httplib::Result zip =
      client().Post("/api/addons", fromThePage(),
                    uploadOf("up.zip", std::string("PK\x05\x06") + std::string(18, '\0')));
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->status, 200);
}

#ifndef _WIN32
// A raw connection, for clients that break the rules of HTTP.
class RawConnection {
 public:
  explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(socket_); }
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What the server sent until it closed the connection.
  std::string readToEnd() {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(socket_, buffer, sizeof buffer, 0)) > 0;) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return received_ + got;
  }
  // Whether the server closed the connection by now; what it sent before
  // is kept for readToEnd().
  bool closedByServer() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  // Waits at most for the server to close the connection.
  bool closedWithin(std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (!closedByServer()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  int socket_;
  bool connected_ = false;
  std::string received_;
};

// The answers on a connection, one by one: each status line's code.
std::vector<int> statusesIn(const std::string& answers) {
  std::vector<int> statuses;
  for (std::size_t at = 0; (at = answers.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
    statuses.push_back(std::stoi(answers.substr(at + 9, 3)));
  }
  return statuses;
}

TEST_F(WindowServerTest, AHugeBodyIsRefusedBeforeItIsRead) {
  RawConnection connection(port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send("POST /api/folder HTTP/1.1\r\nHost: " + host() +
                              "\r\nAuthorization: Bearer " + kToken + "\r\nOrigin: " + origin() +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: 1073741824\r\n\r\npath="));
  const std::string answer = connection.readToEnd();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
}

// A change of folder while an upload's body is still coming neither waits
// for the upload nor moves it: the add-on lands in the folder the upload
// began in, and is not listed among the new folder's.
TEST_F(WindowServerTest, AnUploadKeepsTheFolderItBeganInThroughAChangeOfFolder) {
  ASSERT_TRUE(ArchiveBuilder().add("u.txt", std::string(4000, 'u')).writeTo("u.vkt"));
  const std::string archive = *game_.read("u.vkt");
  const std::string boundary = "vived-boundary";
  const std::string body =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"up.vkt\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      archive + "\r\n--" + boundary + "--\r\n";
  RawConnection upload(port());
  ASSERT_TRUE(upload.connected());
  const std::size_t begun = body.find("VKT") + 16;
  ASSERT_TRUE(upload.send("POST /api/addons HTTP/1.1\r\nHost: " + host() +
                          "\r\nAuthorization: Bearer " + kToken + "\r\nOrigin: " + origin() +
                          "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                          "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body.substr(0, begun)));
  GameFolder other;
  std::future<httplib::Result> changed = std::async(
      std::launch::async, [&] { return post("/api/folder", "path=" + other.path().string()); });
  // The body drips on meanwhile, so that the upload is never cut off as
  // stalled; the change is answered well before it ends.
  std::size_t sent = begun;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (changed.wait_for(20ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < until && sent + 64 < body.size()) {
    ASSERT_TRUE(upload.send(body.substr(sent++, 1)));
  }
  ASSERT_EQ(changed.wait_for(0ms), std::future_status::ready) << "the change waited";
  const httplib::Result result = changed.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200) << result->body;
  ASSERT_TRUE(upload.send(body.substr(sent)));
  const std::string answer = upload.readToEnd();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 409")) << answer;
  EXPECT_NE(answer.find("folder-changed"), std::string::npos) << answer;
  EXPECT_EQ(game_.read("addons/up.vkt"), archive);
  EXPECT_FALSE(other.exists("addons/up.vkt"));
  EXPECT_EQ(member(get("/api/state")->body, "folder"), other.path().string());
  EXPECT_EQ(settled("/api/addons")->body.find("up.vkt"), std::string::npos);
}

TEST_F(WindowServerTest, AnUploadOverTheLimitIsCutOffAndLeavesNothing) {
  ServerSettings small;
  small.uploadLimit = 1000;
  startServer(small);
  const httplib::Result result =
      client().Post("/api/addons", fromThePage(), uploadOf("big.vkt", std::string(5000, 'x')));
  if (result) {
    EXPECT_EQ(result->status, 413);  // or the connection was closed on it
  }
  EXPECT_EQ(game_.tree(), (std::vector<std::string>{"addons/", "data/", "data/tarnid.dat",
                                                    "ijl15.dll", "tarnholm.exe"}));
}

TEST_F(WindowServerTest, AClientSendingAByteASecondIsCutOff) {
  RawConnection connection(port());
  ASSERT_TRUE(connection.connected());
  const std::string request = "GET /api/state HTTP/1.1\r\nHost: " + host() +
                              "\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  // Slower than the read timeout, as a byte a second is slower than the default one.
  while (sent < request.size() && connection.send(request.substr(sent, 1))) {
    ++sent;
    std::this_thread::sleep_for(400ms);
    if (std::chrono::steady_clock::now() - start > 20s) break;
  }
  EXPECT_LT(sent, 5u);
  EXPECT_EQ(connection.readToEnd().find("200 OK"), std::string::npos);
}

// A head that never ends is cut off once it passes 8 KiB or 100 lines, at
// once, and before the token is looked at: a client that keeps sending it,
// in time, is not read on and on.
TEST_F(WindowServerTest, AHeadOverItsSizeOrItsLinesIsCutOffAtOnce) {
  struct Case {
    const char* name;
    std::string chunk;       // sent every 20 ms, well within the read timeout
    std::size_t mostChunks;  // sent before the server must have closed
  };
  const Case cases[] = {
      {"long lines", "X-Filler: " + std::string(1014, 'x') + "\r\n", 9},
      {"many short lines", "a: b\r\na: b\r\na: b\r\na: b\r\na: b\r\n", 21},
  };
  for (const Case& c : cases) {
    RawConnection connection(port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("GET /api/state HTTP/1.1\r\nHost: " + host() + "\r\n"));
    std::size_t sent = 0;
    while (sent < 100 && !connection.closedByServer() && connection.send(c.chunk)) {
      ++sent;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(connection.closedWithin(1s)) << c.name;
    EXPECT_LE(sent, c.mostChunks + 3) << c.name;
    const std::vector<int> statuses = statusesIn(connection.readToEnd());
    EXPECT_TRUE(statuses.empty() || statuses == std::vector<int>{431}) << c.name;
  }
  EXPECT_EQ(get("/api/state")->status, 200);
}

// Slow clients hold a connection each, never the page's: its requests are
// answered while they drip, and they are cut off once their head's time is
// up though each byte comes well within the read timeout.
TEST_F(WindowServerTest, SlowClientsNeitherStarveThePageNorKeepTheirConnections) {
  ServerSettings settings;
  settings.headDeadline = 1500ms;
  startServer(settings);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 32; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(slow.back()->connected());
    // Half of them send nothing at all.
    if (i % 2 == 0) {
      ASSERT_TRUE(slow.back()->send("GET /api/state HTTP/1.1\r\nX-Slow: "));
    }
  }
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (dripping && std::chrono::steady_clock::now() < until) {
      for (std::size_t i = 0; i < slow.size(); i += 2) slow[i]->send("x");
      std::this_thread::sleep_for(100ms);
    }
  });
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    httplib::Client page("127.0.0.1", port());
    page.set_read_timeout(2, 0);
    page.set_connection_timeout(2, 0);
    const httplib::Result state = page.Get("/api/state", authorised());
    EXPECT_TRUE(state) << "request " << i;
    if (!state) break;  // the dripping thread is still to be joined
    EXPECT_EQ(state->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "request " << i;
  }
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_TRUE(slow[i]->closedWithin(3s)) << "connection " << i;
  }
  dripping = false;
  drip.join();
}

// Headers that parts of the server would read differently, and requests
// that follow one another on one connection.
TEST_F(WindowServerTest, DuplicateOrMalformedHeadersAreRefusedAndTheConnectionClosed) {
  const std::string token = std::string("Authorization: Bearer ") + kToken + "\r\n";
  const std::string hostLine = "Host: " + host() + "\r\n";
  const std::string cookie =
      "Cookie: vived_token_" + std::to_string(port()) + "=" + kToken + "\r\n";
  const std::string form =
      "Origin: " + origin() + "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"two hosts",
       "GET /api/state HTTP/1.1\r\n" + hostLine + token + "Host: evil.example\r\n\r\n"},
      {"two hosts, other case",
       "GET /api/state HTTP/1.1\r\n" + hostLine + token + "HOST: " + host() + "\r\n\r\n"},
      {"a space before the colon",
       "GET /api/state HTTP/1.1\r\n" + token + "Host : evil\r\n" + hostLine + "\r\n"},
      {"two cookies", "GET /api/state HTTP/1.1\r\n" + hostLine + cookie + "Cookie: a=b\r\n\r\n"},
      {"two origins", "POST /api/quit HTTP/1.1\r\n" + hostLine + token + form +
                          "Origin: http://evil.example\r\n"
                          "Content-Length: 0\r\n\r\n"},
      {"two lengths", "POST /api/quit HTTP/1.1\r\n" + hostLine + token + form +
                          "Content-Length: 0\r\nContent-Length: 5\r\n\r\n"},
      {"a length and chunks", "POST /api/quit HTTP/1.1\r\n" + hostLine + token + form +
                                  "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"a folded line", "GET /api/state HTTP/1.1\r\n" + hostLine + token + "X-A: b\r\n c\r\n\r\n"},
      {"an absolute address",
       "GET http://evil.example/api/state HTTP/1.1\r\n" + hostLine + token + "\r\n"},
      {"no version", "GET /api/state\r\n" + hostLine + token + "\r\n"},
  };
  for (const auto& [name, request] : cases) {
    RawConnection connection(port());
    ASSERT_TRUE(connection.connected());
    // A valid request after it is never answered: the connection closes.
    ASSERT_TRUE(
        connection.send(request + "GET /api/state HTTP/1.1\r\n" + hostLine + token + "\r\n"));
    EXPECT_TRUE(connection.closedWithin(2s)) << name;
    EXPECT_EQ(statusesIn(connection.readToEnd()), std::vector<int>{400}) << name;
  }
  EXPECT_EQ(get("/api/state")->status, 200);  // nothing was a quit
}

TEST_F(WindowServerTest, PipelinedRequestsAreAnsweredInOrder) {
  const std::string state = "GET /api/state HTTP/1.1\r\nHost: " + host() +
                            "\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
  const std::string missing = "GET /api/nothing HTTP/1.1\r\nHost: " + host() +
                              "\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
  for (int count : {3, 10}) {
    RawConnection connection(port());
    ASSERT_TRUE(connection.connected());
    std::string requests;
    std::vector<int> expected;
    for (int i = 0; i < count; ++i) {
      requests += i % 2 == 0 ? state : missing;
      expected.push_back(i % 2 == 0 ? 200 : 404);
    }
    // The last one asks to close, so that the answers end.
    requests += "GET /api/state HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                kToken + "\r\nConnection: close\r\n\r\n";
    expected.push_back(200);
    ASSERT_TRUE(connection.send(requests));
    EXPECT_TRUE(connection.closedWithin(3s)) << count;
    EXPECT_EQ(statusesIn(connection.readToEnd()), expected) << count;
  }
}

// An upload is kept only once its whole body came: one cut off or stalled
// leaves nothing, and its name is free for the retry.
TEST_F(WindowServerTest, AnUploadCutOffOrStalledLeavesNothingBehind) {
  ASSERT_TRUE(ArchiveBuilder().add("u.txt", std::string(4000, 'u')).writeTo("u.vkt"));
  const std::string archive = *game_.read("u.vkt");
  std::filesystem::remove(game_.path() / "u.vkt");
  const std::string boundary = "----vivedboundary";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"slow_abort.vkt\"\r\nContent-Type: "
                           "application/octet-stream\r\n\r\n" +
                           archive + "\r\n--" + boundary + "--\r\n";
  const std::string head = "POST /api/addons HTTP/1.1\r\nHost: " + host() +
                           "\r\nAuthorization: Bearer " + kToken + "\r\nOrigin: " + origin() +
                           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  game_.makeFolder("addons");
  const std::vector<std::string> before = game_.tree();
  for (const bool stall : {false, true}) {
    {
      RawConnection connection(port());
      ASSERT_TRUE(connection.connected());
      ASSERT_TRUE(connection.send(head + body.substr(0, body.size() / 2)));
      if (stall) {
        EXPECT_TRUE(connection.closedWithin(3s));  // past the read timeout
        EXPECT_EQ(statusesIn(connection.readToEnd()), std::vector<int>{400});
      }
    }
    // The server ends the upload on its own thread: asked again until then.
    for (int i = 0; i < 100 && game_.tree() != before; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(game_.tree(), before) << (stall ? "stalled" : "cut off");
  }
  const httplib::Result retry =
      client().Post("/api/addons", fromThePage(), uploadOf("slow_abort.vkt", archive));
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->status, 200);
  EXPECT_EQ(game_.read("addons/slow_abort.vkt"), archive);
}

// The browser is opened on a file of the user's own that leads to the page:
// the token is never an argument of a program, which any local user can
// read. A stand-in for xdg-open follows the file as a browser would, and
// quits the window from the page it reached.
TEST(WindowCommand, OpensTheBrowserWithoutTheTokenOnACommandLine) {
  GameFolder game;
  testing::ScratchFolder tools;
  const std::string runtime = (tools.path() / "runtime").string();
  const std::string log = (tools.path() / "log").string();
  std::filesystem::create_directory(runtime);
  tools.write("bin/xdg-open", R"sh(#!/bin/sh
echo "$@" > ")sh" + log + R"sh(.args"
stat -c %a "$1" > ")sh" + log + R"sh(.mode"
exec python3 - "$1" <<'EOF'
import http.cookiejar, re, sys, urllib.request
address = re.search(r'url=([^"]+)"', open(sys.argv[1]).read()).group(1)
opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
page = opener.open(address, timeout=10)
origin = address.split("/?")[0]
opener.open(urllib.request.Request(origin + "/api/quit", data=b"", headers={"Origin": origin}),
            timeout=10)
EOF
)sh");
  std::filesystem::permissions(tools.path() / "bin/xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  const char* runtimeBefore = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtimeBefore ? runtimeBefore : "";
  setenv("PATH", ((tools.path() / "bin").string() + ":" + path).c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::ostringstream out;
  std::ostringstream err;
  auto running = std::async(std::launch::async, [&] {
    return runWindow({game.path().string(), "--idle", "1"}, out, err);
  });
  const bool quit = running.wait_for(30s) == std::future_status::ready;
  setenv("PATH", path.c_str(), 1);
  if (runtimeBefore) {
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(quit) << "the page reached through the file quits the window";
  EXPECT_EQ(running.get(), 0);
  EXPECT_EQ(err.str(), "");
  const std::string token = out.str().substr(out.str().find("token=") + 6, 32);
  ASSERT_EQ(token.size(), 32u) << out.str();
  const std::string arguments = tools.read("log.args").value_or("");
  EXPECT_EQ(arguments.find(token), std::string::npos) << arguments;
  EXPECT_TRUE(arguments.starts_with(runtime + "/")) << arguments;
  EXPECT_EQ(tools.read("log.mode"), "600\n");
  EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "the file goes with the window";
}

TEST_F(WindowServerTest, IsNotReachableOnAnAddressOtherThanLoopback) {
  ifaddrs* addresses = nullptr;
  ASSERT_EQ(getifaddrs(&addresses), 0);
  std::vector<std::string> others;
  for (ifaddrs* a = addresses; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (!std::string(text).starts_with("127.")) others.emplace_back(text);
  }
  freeifaddrs(addresses);
  if (others.empty()) GTEST_SKIP() << "no address but loopback here";
  for (const std::string& address : others) {
    httplib::Client elsewhere(address, port());
    elsewhere.set_connection_timeout(2, 0);
    const httplib::Result result = elsewhere.Get("/api/state", authorised());
    EXPECT_FALSE(result) << address;
  }
}
#endif

// What a game folder holds after an install: its files with their bytes, and
// the journal's account.
struct FolderAfter {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> history;
};

FolderAfter folderAfter(const GameFolder& game) {
  FolderAfter after;
  for (const std::string& path : game.contentTree()) {
    after.files.emplace_back(path, game.read(path).value_or("(folder)"));
  }
  std::string problem;
  const auto journal = journal::Journal::openExisting(problem);
  if (!journal) return after;
  for (const journal::InstallationSummary& row :
       journal->history().value_or(std::vector<journal::InstallationSummary>{})) {
    std::ostringstream text;
    text << row.id << " " << row.archive << " c" << row.created << " r" << row.replaced << " d"
         << row.deleted << " s" << static_cast<int>(row.state);
    after.history.push_back(text.str());
  }
  for (const journal::VerifiedFile& file :
       journal->verify().value_or(std::vector<journal::VerifiedFile>{})) {
    after.history.push_back(file.path + " " + std::to_string(static_cast<int>(file.state)));
  }
  return after;
}

void makeAddOnAndOldFiles() {
  ASSERT_TRUE(ArchiveBuilder()
                  .add("a.txt", "new a")
                  .add("b.txt", "new b")
                  .add("sub/c.txt", "new c")
                  .add("d.txt", "same d")
                  .writeTo("addons/mod.vkt"));
}

TEST_F(WindowServerTest, AnInstallLeavesWhatVktInstallLeavesWithTheSameAnswers) {
  game_.makeFolder("addons");
  makeAddOnAndOldFiles();
  game_.write("a.txt", "old a");
  game_.write("b.txt", "old b");
  game_.write("d.txt", "same d");
  const std::string id = addOnIdOf("addons/mod.vkt");
  ASSERT_FALSE(id.empty());
  const httplib::Result plan = settled("/api/addons/" + id + "/plan");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->status, 200);
  // a.txt, b.txt and d.txt are replaces at indexes 0, 1 and 3.
  EXPECT_NE(plan->body.find("{\"index\":1,\"path\":\"b.txt\",\"outcome\":\"replace\""),
            std::string::npos)
      << plan->body;
  const httplib::Result started =
      post("/api/addons/" + id + "/install", "replace=always&keep=0&overwrite=3");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202);
  const std::string job = waitForJob(member(started->body, "job"));
  EXPECT_EQ(member(job, "state"), "done") << job;
  EXPECT_EQ(member(job, "done"), "4");
  EXPECT_EQ(member(job, "total"), "4");
  EXPECT_NE(job.find("\"outcomes\":{\"created\":1,\"replaced\":2,\"kept\":1,\"deleted\":0,"
                     "\"refused\":0,\"identical\":1},\"kept\":[\"a.txt\"],\"refused\":[]"),
            std::string::npos)
      << job;
  const FolderAfter byTheWindow = folderAfter(game_);
  server_.reset();

  GameFolder other;
  other.makeFolder("addons");
  makeAddOnAndOldFiles();
  other.write("a.txt", "old a");
  other.write("b.txt", "old b");
  other.write("d.txt", "same d");
  std::ostringstream out;
  std::ostringstream err;
  testing::ScriptedConsole keys("nyy");
  EXPECT_EQ(vkt::runInstallWith({"addons/mod.vkt"}, out, err, keys), 1);
  const FolderAfter byVkt = folderAfter(other);
  EXPECT_EQ(byTheWindow.files, byVkt.files);
  EXPECT_EQ(byTheWindow.history, byVkt.history);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a.txt", "old a"},
      {"addons/", "(folder)"},
      {"addons/mod.vkt", *other.read("addons/mod.vkt")},
      {"b.txt", "new b"},
      {"d.txt", "same d"},
      {"data/", "(folder)"},
      {"sub/", "(folder)"},
      {"sub/c.txt", "new c"}};
  EXPECT_EQ(byVkt.files, expected);
}

TEST(WindowJobs, ChangesAskedTogetherRunOneAfterTheOther) {
  JobRunner jobs;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  const auto work = [&](bool wait) {
    return [&, wait](JobProgress&) {
      most = std::max(most.load(), ++running);
      if (wait) released.wait();
      --running;
      return JobOutcome{"{}", {}};
    };
  };
  const int first = jobs.start(JobKind::install, work(true));
  const int second = jobs.start(JobKind::undo, work(false));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(jobs.status(second)->state, JobState::waiting);
  EXPECT_TRUE(jobs.busy());
  release.set_value();
  for (int i = 0; i < 200 && jobs.busy(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(jobs.status(first)->state, JobState::done);
  EXPECT_EQ(jobs.status(second)->state, JobState::done);
  EXPECT_EQ(jobs.status()->id, second);
  EXPECT_EQ(most, 1);
}

TEST_F(WindowServerTest, TwoInstallsAskedAtOnceRunOneAfterTheOther) {
  game_.makeFolder("addons");
  ASSERT_TRUE(ArchiveBuilder().add("x.txt", "first").writeTo("addons/first.vkt"));
  ASSERT_TRUE(ArchiveBuilder().add("x.txt", "second").writeTo("addons/second.vkt"));
  const std::string first = addOnIdOf("addons/first.vkt");
  const std::string second = addOnIdOf("addons/second.vkt");
  auto one = std::async(std::launch::async, [&] {
    return post("/api/addons/" + first + "/install", "replace=always");
  });
  auto two = std::async(std::launch::async, [&] {
    return post("/api/addons/" + second + "/install", "replace=always");
  });
  const httplib::Result a = one.get();
  const httplib::Result b = two.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 202);
  EXPECT_EQ(b->status, 202);
  EXPECT_EQ(member(waitForJob(member(a->body, "job")), "state"), "done");
  EXPECT_EQ(member(waitForJob(member(b->body, "job")), "state"), "done");
  // Whichever ran second replaced what the first created, and the journal
  // says so: two installations, neither interrupted.
  const FolderAfter after = folderAfter(game_);
  ASSERT_EQ(after.history.size(), 3u);
  EXPECT_NE(after.history[0].find(" c0 r1 d0 s1"), std::string::npos) << after.history[0];
  EXPECT_NE(after.history[1].find(" c1 r0 d0 s1"), std::string::npos) << after.history[1];
}

}  // namespace
}  // namespace vived::window

namespace vived::window {
namespace {

TEST_F(WindowServerTest, AnInstallIsListedUndoneAndForgottenThroughTheApi) {
  game_.makeFolder("addons");
  ASSERT_TRUE(ArchiveBuilder().add("x.txt", "new x").writeTo("addons/mod.vkt"));
  game_.write("x.txt", "old x");
  const std::string id = addOnIdOf("addons/mod.vkt");
  const httplib::Result started = post("/api/addons/" + id + "/install", "replace=always");
  ASSERT_TRUE(started);
  EXPECT_EQ(member(waitForJob(member(started->body, "job")), "state"), "done");
  EXPECT_EQ(game_.read("x.txt"), "new x");

  const httplib::Result listed = settled("/api/addons");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->body.find("\"installed\":[1]"), std::string::npos) << listed->body;
  const httplib::Result history = get("/api/installations?offset=0&limit=10");
  ASSERT_TRUE(history);
  EXPECT_EQ(member(history->body, "total"), "1") << history->body;
  const httplib::Result preview = get("/api/installations/1/undo");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->status, 200);
  EXPECT_EQ(member(preview->body, "step"), "restore") << preview->body;
  EXPECT_EQ(game_.read("x.txt"), "new x");  // a preview changes nothing

  // Forced by path, and only a path the preview keeps as changed.
  for (const char* form : {"force=5", "force=x.txt", "force=..%2fx.txt"}) {
    EXPECT_EQ(post("/api/installations/1/undo", form)->status, 400) << form;
  }
  const httplib::Result undone = post("/api/installations/1/undo", "");
  ASSERT_TRUE(undone);
  ASSERT_EQ(undone->status, 202);
  EXPECT_EQ(member(waitForJob(member(undone->body, "job")), "state"), "done");
  EXPECT_EQ(game_.read("x.txt"), "old x");
  EXPECT_NE(settled("/api/addons")->body.find("\"installed\":[]"), std::string::npos);

  const httplib::Result forgotten = post("/api/installations/1/forget", "");
  ASSERT_TRUE(forgotten);
  const std::string job = waitForJob(member(forgotten->body, "job"));
  EXPECT_EQ(member(job, "state"), "done") << job;
  EXPECT_EQ(member(job, "freed"), "0");  // the backup went back into place on undo
  EXPECT_EQ(get("/api/installations/1")->status, 404);
}

// The members of a container installed together are one installation: one
// row named by the container, one id, one undo and one forget; the marks of
// who overwrote whom are the server's, by those ids.
TEST_F(WindowServerTest, AContainerIsOneInstallationUndoneAndForgottenAsOne) {
  game_.makeFolder("addons");
  game_.write("original.txt", "the game's");
  ASSERT_TRUE(ArchiveBuilder().add("shared.txt", "base").writeTo("addons/base.vkt"));
  ASSERT_TRUE(testing::writeZip(
      "addons/pack.zip",
      {{"first.vkt", ArchiveBuilder().add("shared.txt", "first").add("a.txt", "a").bytes()},
       {"second.vkt", ArchiveBuilder().add("b.txt", "b").bytes()}}));
  ASSERT_TRUE(ArchiveBuilder()
                  .add("shared.txt", "later")
                  .add("original.txt", "later")
                  .add("new.txt", "n")
                  .writeTo("addons/later.vkt"));
  const auto install = [this](const std::string& file) {
    const httplib::Result started =
        post("/api/addons/" + addOnIdOf(file) + "/install", "replace=always");
    return started ? waitForJob(member(started->body, "job")) : std::string();
  };
  EXPECT_EQ(member(install("addons/base.vkt"), "installation"), "1");
  // The last member's id was all the result told before.
  const std::string pack = install("addons/pack.zip");
  EXPECT_EQ(member(pack, "installation"), "2") << pack;

  const std::string history = get("/api/installations")->body;
  EXPECT_EQ(member(history, "total"), "2") << history;
  EXPECT_NE(history.find("{\"id\":2,\"file\":\"addons/pack.zip\""), std::string::npos) << history;
  EXPECT_NE(history.find("\"members\":[{\"id\":2,\"file\":\"first.vkt\",\"state\":\"in-place\"},"
                         "{\"id\":3,\"file\":\"second.vkt\",\"state\":\"in-place\"}]"),
            std::string::npos)
      << history;
  EXPECT_NE(history.find("\"overwrote\":[1],\"overwrittenBy\":[]"), std::string::npos) << history;

  // The add-ons by the same ids, with their marks over the whole history.
  const std::string listed = settled("/api/addons")->body;
  const auto addOnOf = [&listed](const std::string& file) {
    const std::size_t at = listed.find("\"file\":\"" + file + "\"");
    return at == std::string::npos ? std::string() : listed.substr(at, listed.find('}', at) - at);
  };
  EXPECT_NE(addOnOf("addons/pack.zip").find("\"installed\":[2],\"overwrote\":[1]"),
            std::string::npos)
      << listed;
  EXPECT_NE(addOnOf("addons/base.vkt")
                .find("\"installed\":[1],\"overwrote\":[],"
                      "\"overwrittenBy\":[2]"),
            std::string::npos)
      << listed;

  // A plan tells whose file each replacement replaces: the container's
  // (by its id) or the game's own (0).
  const std::string plan = settled("/api/addons/" + addOnIdOf("addons/later.vkt") + "/plan")->body;
  EXPECT_NE(plan.find("\"replacing\":[{\"index\":0,\"installation\":2},"
                      "{\"index\":1,\"installation\":0}],\"installations\":{\"2\":"
                      "\"addons/pack.zip\"}"),
            std::string::npos)
      << plan;

  // Conflicts and verify name the container's archives as the history does.
  game_.write("b.txt", "changed by the player");
  const std::string conflicts = get("/api/conflicts")->body;
  EXPECT_NE(conflicts.find("{\"installation\":2,\"file\":\"addons/pack.zip\""), std::string::npos)
      << conflicts;
  const std::string verified = settled("/api/verify")->body;
  EXPECT_NE(verified.find("{\"path\":\"b.txt\",\"installation\":2,"), std::string::npos)
      << verified;
  game_.write("b.txt", "b");

  // A member's id is no installation of its own to undo.
  EXPECT_EQ(post("/api/installations/3/undo", "")->status, 404);
  const httplib::Result preview = get("/api/installations/2/undo");
  EXPECT_NE(preview->body.find("\"path\":\"b.txt\""), std::string::npos) << preview->body;
  EXPECT_NE(preview->body.find("\"path\":\"a.txt\""), std::string::npos) << preview->body;
  const httplib::Result undone = post("/api/installations/2/undo", "");
  ASSERT_EQ(undone->status, 202);
  EXPECT_EQ(member(waitForJob(member(undone->body, "job")), "state"), "done");
  EXPECT_EQ(game_.read("shared.txt"), "base");
  EXPECT_FALSE(std::filesystem::exists(game_.path() / "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(game_.path() / "b.txt"));
  EXPECT_NE(get("/api/installations")->body.find("\"id\":2,\"file\":\"addons/pack.zip\","),
            std::string::npos);
  EXPECT_NE(get("/api/installations")->body.find("\"state\":\"undone\""), std::string::npos);

  const httplib::Result forgotten = post("/api/installations/2/forget", "");
  ASSERT_EQ(forgotten->status, 202);
  EXPECT_EQ(member(waitForJob(member(forgotten->body, "job")), "state"), "done");
  EXPECT_EQ(member(get("/api/installations")->body, "total"), "1");
  EXPECT_EQ(get("/api/installations/3")->status, 404);
}

// Names and descriptions in another code page than the folder's: the
// listing says so, and which common one reads them.
TEST_F(WindowServerTest, AnAddOnInAnotherCodePageNamesTheOneThatReadsIt) {
  game_.makeFolder("addons");
  ASSERT_TRUE(ArchiveBuilder()
                  .description("\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0")  // 1251
                  .add("x.txt", "x")
                  .writeTo("addons/cyrillic.vkt"));
  ASSERT_TRUE(
      ArchiveBuilder().description("A plain one").add("y.txt", "y").writeTo("addons/plain.vkt"));
  const std::string listed = settled("/api/addons")->body;
  const std::size_t cyrillic = listed.find("addons/cyrillic.vkt");
  const std::size_t plain = listed.find("addons/plain.vkt");
  ASSERT_NE(cyrillic, std::string::npos);
  ASSERT_NE(plain, std::string::npos);
  const std::string first = listed.substr(cyrillic, plain - cyrillic);
  EXPECT_NE(first.find("\"codePage\":{\"folder\":1252,\"decodes\":false,\"reads\":1251}"),
            std::string::npos)
      << listed;
  EXPECT_EQ(listed.substr(plain, listed.find('}', listed.find("\"state\"", plain)) - plain)
                .find("codePage"),
            std::string::npos)
      << listed;
}

TEST_F(WindowServerTest, VerifyAnswersTheChangedFilesAPageAtATimeWithCounts) {
  game_.makeFolder("addons");
  ASSERT_TRUE(ArchiveBuilder()
                  .add("a.txt", "a")
                  .add("b.txt", "b")
                  .add("c.txt", "c")
                  .add("d.txt", "d")
                  .writeTo("addons/mod.vkt"));
  const httplib::Result started =
      post("/api/addons/" + addOnIdOf("addons/mod.vkt") + "/install", "replace=always");
  ASSERT_TRUE(started);
  ASSERT_EQ(member(waitForJob(member(started->body, "job")), "state"), "done");
  game_.write("b.txt", "changed");
  std::filesystem::remove(game_.path() / "d.txt");

  const httplib::Result first = settled("/api/verify?offset=0&limit=1");
  ASSERT_TRUE(first);
  EXPECT_EQ(member(first->body, "state"), "done") << first->body;
  EXPECT_EQ(member(first->body, "total"), "2") << first->body;
  EXPECT_EQ(member(first->body, "changed"), "2");
  EXPECT_EQ(member(first->body, "asInstalled"), "2");
  EXPECT_EQ(first->body.find("a.txt"), std::string::npos) << "only changed files are sent";
  // The next page of the same read, without reading again.
  const httplib::Result second =
      get("/api/verify?offset=1&limit=1&read=" + member(first->body, "read"));
  ASSERT_TRUE(second);
  EXPECT_EQ(member(second->body, "state"), "done") << second->body;
  // The file on each page, as "path state".
  const auto fileOf = [](const std::string& body) {
    const std::string files = body.substr(body.find("\"files\""));
    return member(files, "path") + " " + member(files, "state");
  };
  std::vector<std::string> pages = {fileOf(first->body), fileOf(second->body)};
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<std::string>{"b.txt changed", "d.txt missing"}));
}

// A folder outside the game folder, for files handed over from elsewhere;
// not made the working folder, which is the server's.
class OutsideFolder {
 public:
  OutsideFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("vived-handed-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    std::filesystem::create_directories(path_);
  }
  ~OutsideFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return (path_ / name).string();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string formOf(const std::string& file, const char* show = "0") {
  return "file=" + httplib::detail::encode_query_param(file) + "&show=" + show;
}

TEST_F(WindowServerTest, AHandedFileIsCopiedIntoTheAddOnsFolderUnderAFreeNameAndShown) {
  std::vector<std::string> shown;
  ServerSettings settings;
  settings.showPage = [&shown](const std::string& address) { shown.push_back(address); };
  startServer(settings);
  ASSERT_TRUE(ArchiveBuilder().add("h.txt", "handed").writeTo("h.vkt"));
  const std::string archive = *game_.read("h.vkt");
  ASSERT_TRUE(ArchiveBuilder().add("h.txt", "another").writeTo("other.vkt"));
  const std::string another = *game_.read("other.vkt");
  OutsideFolder outside;
  const std::string handed = outside.write("my mod.vkt", archive);
  std::filesystem::create_directories(outside.path() / "x");
  std::filesystem::create_directories(outside.path() / "y");
  struct Case {
    const char* name;
    std::string file;
    int status;
    std::string answer;  // the path opened, or the error
  };
  const Case cases[] = {
      {"first: its own name", handed, 200, "addons/my mod.vkt"},
      {"the same bytes again: that copy", handed, 200, "addons/my mod.vkt"},
      {"another file of that name: numbered", outside.write("x/my mod.vkt", another), 200,
       "addons/my mod (2).vkt"},
      {"that one again", (outside.path() / "x/my mod.vkt").string(), 200, "addons/my mod (2).vkt"},
      {"a third: the next number", outside.write("y/my mod.vkt", archive + "x"), 200,
       "addons/my mod (3).vkt"},
      {"in the game folder: where it lies", (game_.path() / "h.vkt").string(), 200, "h.vkt"},
      {"no add-on's bytes", outside.write("page.vkt", "<html>"), 400, "not-recognised"},
      {"no add-on's name", outside.write("notes.txt", archive), 400, "bad-name"},
      {"missing", (outside.path() / "gone.vkt").string(), 404, "cannot-open"},
      {"a relative path", "h.vkt", 400, "bad-request"},
  };
  for (const Case& c : cases) {
    const httplib::Result result = post("/api/open", formOf(c.file));
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
    EXPECT_EQ(member(result->body, c.status == 200 ? "open" : "error"), c.answer) << c.name;
  }
  EXPECT_EQ(game_.read("addons/my mod.vkt"), archive);
  EXPECT_EQ(game_.read("addons/my mod (2).vkt"), another);
  EXPECT_EQ(game_.read("addons/my mod (3).vkt"), archive + "x");
  EXPECT_EQ(game_.read("h.txt"), std::nullopt);  // nothing installed
  EXPECT_FALSE(testing::holdsTemporaryFile(game_.tree()));
  EXPECT_TRUE(shown.empty());

  // Shown: the page's address names the copy, and its plan is there to read.
  const httplib::Result opened = post("/api/open", formOf(handed, "1"));
  ASSERT_TRUE(opened);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], server_->address() + "#open=addons%2Fmy%20mod.vkt");
  const std::string id = addOnIdOf("addons/my mod.vkt");
  ASSERT_FALSE(id.empty());
  const httplib::Result plan = settled("/api/addons/" + id + "/plan");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->status, 200) << plan->body;
  EXPECT_NE(plan->body.find("\"outcome\":\"create\""), std::string::npos) << plan->body;
}

// Handed over while the working folder is no game folder: the page asks for
// one, offering those served before, and the file comes with the one chosen.
TEST_F(WindowServerTest, AFileHandedOutsideAGameFolderComesWithTheFolderChosen) {
  ASSERT_TRUE(ArchiveBuilder().add("h.txt", "handed").writeTo("h.vkt"));
  OutsideFolder outside;
  const std::string handed = outside.write("later.vkt", *game_.read("h.vkt"));
  std::filesystem::create_directories(outside.path() / "plain");
  const std::string game = game_.path().string();
  std::vector<std::string> entered;
  ServerSettings settings;
  settings.openFile = handed;
  settings.recentFolders = {game, "/elsewhere"};
  settings.folderEntered = [&entered](const std::string& folder) { entered.push_back(folder); };
  std::filesystem::current_path(outside.path() / "plain");
  startServer(settings);
  const httplib::Result before = get("/api/state");
  ASSERT_TRUE(before);
  EXPECT_NE(before->body.find("\"gameFolder\":false"), std::string::npos) << before->body;
  EXPECT_NE(before->body.find("\"recentFolders\":[" + jsonQuoted(game) + ",\"/elsewhere\"]"),
            std::string::npos)
      << before->body;
  EXPECT_EQ(member(before->body, "open"), "");
  // A folder that is no game folder takes nothing.
  const httplib::Result refused = post("/api/folder", "path=" + outside.path().string());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_TRUE(entered.empty());

  const httplib::Result chosen = post("/api/folder", "path=" + game);
  ASSERT_TRUE(chosen);
  ASSERT_EQ(chosen->status, 200) << chosen->body;
  EXPECT_EQ(member(chosen->body, "open"), "addons/later.vkt");
  EXPECT_EQ(game_.read("addons/later.vkt"), game_.read("h.vkt"));
  EXPECT_EQ(entered, std::vector<std::string>{game});
  EXPECT_EQ(game_.read("h.txt"), std::nullopt);
}

TEST_F(WindowServerTest, ListingsAndPlansAreReadAnewAfterTheFolderChanged) {
  game_.makeFolder("addons");
  EXPECT_EQ(addOnIdOf("addons/late.vkt"), "");
  ASSERT_TRUE(ArchiveBuilder().add("x.txt", "x").writeTo("addons/late.vkt"));
  const std::string id = addOnIdOf("addons/late.vkt");
  ASSERT_FALSE(id.empty()) << "a file that came after the first listing is found";
  const httplib::Result before = settled("/api/addons/" + id + "/plan");
  ASSERT_TRUE(before);
  EXPECT_NE(before->body.find("\"outcome\":\"create\""), std::string::npos) << before->body;
  game_.write("x.txt", "there now");
  const httplib::Result after = settled("/api/addons/" + id + "/plan");
  ASSERT_TRUE(after);
  EXPECT_NE(after->body.find("\"outcome\":\"replace\""), std::string::npos) << after->body;
}

}  // namespace
}  // namespace vived::window

namespace vived::window {
namespace {

// A count that one thread releases and another waits for: a mutex and a
// condition, since MinGW's std::binary_semaphore can hang under Wine.
class Signal {
 public:
  void release() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  void acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return count_ > 0; });
    --count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(WindowBackgroundRead, AReadAskedWhileOneRunsIsAnsweredByOneBegunAfterIt) {
  Signal began;
  Signal go;
  std::atomic<int> value{1};
  BackgroundRead<int> reading([&](ReadProgress&) {
    const int seen = value.load();
    began.release();
    go.acquire();
    return seen;
  });
  const std::uint64_t first = reading.refresh();
  began.acquire();
  value = 2;  // a change after the first read began
  const std::uint64_t second = reading.refresh();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(reading.refresh(), second) << "one read after the running one answers both";
  EXPECT_TRUE(reading.snapshot().running);
  EXPECT_EQ(reading.snapshot().lastRead, 0u);
  go.release();
  began.acquire();
  go.release();
  for (int i = 0; i < 1000 && reading.snapshot().running; ++i) std::this_thread::sleep_for(1ms);
  const auto done = reading.snapshot();
  EXPECT_FALSE(done.running);
  EXPECT_EQ(done.lastRead, second);
  ASSERT_TRUE(done.last);
  EXPECT_EQ(*done.last, 2);
}

TEST_F(WindowServerTest, RunEndsWhenNoPageAskedForTheIdleTimeOrOnQuit) {
  const auto start = std::chrono::steady_clock::now();
  server_->run(300ms);
  const auto idle = std::chrono::steady_clock::now() - start;
  EXPECT_GE(idle, 300ms);
  EXPECT_LT(idle, 5s);
  EXPECT_FALSE(client().Get("/api/state", authorised()));  // no longer listening

  startServer();
  auto quitting = std::async(std::launch::async, [this] { server_->run(1h); });
  const httplib::Result quit = post("/api/quit", "");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  EXPECT_EQ(quitting.wait_for(10s), std::future_status::ready);
}

TEST_F(WindowServerTest, PageRequestsKeepItFromIdling) {
  auto running = std::async(std::launch::async, [this] { server_->run(400ms); });
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(get("/api/state"));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);  // 800 ms on, still serving
  EXPECT_EQ(running.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace vived::window
