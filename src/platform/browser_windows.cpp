/*
 * Writes an HTML page to a temporary file and has the shell open it, finds the settings folder,
 * replaces a file through a staged one beside it and draws random bytes, all with Win32 calls. The
 * page's name is made from randomBytes(), so a failing random source also means no page. The
 * object that openBrowserPage() returns deletes the file when it is destroyed, so the caller must
 * keep it until the browser has read the page.
 */
#include <malloc.h>
#include <windows.h>
// After windows.h.
#include <bcrypt.h>
#include <shellapi.h>

#include "platform/browser.h"
#include "platform/windows_text.h"

namespace vived::platform {

namespace {

class PageFile final : public BrowserPage {
 public:
  explicit PageFile(std::wstring path) : path_(std::move(path)) {}
  ~PageFile() override { DeleteFileW(path_.c_str()); }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// In the user's own temporary folder, which other users cannot read.
std::unique_ptr<PageFile> writePageFile(const std::string& html) {
  wchar_t folder[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, folder) == 0) return nullptr;
  const std::vector<std::uint8_t> random = randomBytes(8);
  if (random.size() != 8) return nullptr;
  std::wstring path = folder;
  path += L"vived-window-";
  for (std::uint8_t byte : random) {
    // High half first: the byte 0x3f adds "3f", so eight bytes make sixteen digits.
    path += L"0123456789abcdef"[byte >> 4];
    path += L"0123456789abcdef"[byte & 15];
  }
  path += L".html";
  // CREATE_NEW fails when the name is taken, so a file already there is never overwritten.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // From here on each early return deletes the file. The handle is closed before that, since it
  // shares nothing and an open handle would keep the file from being deleted.
  auto page = std::make_unique<PageFile>(path);
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, html.data(), static_cast<DWORD>(html.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != html.size()) return nullptr;
  return page;
}

}  // namespace

std::unique_ptr<BrowserPage> openBrowserPage(const std::string& html) {
  std::unique_ptr<PageFile> page = writePageFile(html);
  if (!page) return nullptr;
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", page->path().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW tells success by a value above 32; at or below it the page is deleted on return.
  if (reinterpret_cast<INT_PTR>(result) <= 32) return nullptr;
  return page;
}

std::optional<std::string> userSettingsFolder() {
  wchar_t folder[32768] = {};
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", folder, 32768);
  // 0 means unset or empty. A value that does not fit gives the size it needs, terminator
  // included, so 32768 or more means that folder was not filled.
  if (length == 0 || length >= 32768) return std::nullopt;
  return windows::fromWide(std::wstring_view(folder, length)) + "\\vived";
}

bool writePrivateFile(const std::string& path, const std::string& bytes) {
  // The user's own folders (the profile, a game folder the user installed)
  // are not readable by other users already; the file takes their rights.
  const std::wstring target = windows::toWide(path);
  const std::wstring staged = target + L".new";
  const HANDLE file = CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  const BOOL closed = CloseHandle(file);
  // The tests run in this order, so the target is replaced only once all bytes are written and the
  // handle is closed.
  if (!wrote || !closed || written != bytes.size() ||
      !MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(staged.c_str());
    return false;
  }
  return true;
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (count == 0) return bytes;
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // An empty vector is the failure, so callers compare the size with what they asked for, as
  // writePageFile() does.
  if (status < 0) return {};
  return bytes;
}

void useOneHeap() {}  // the C runtime has one heap

void releaseFreeMemory() {
  // The C runtime's heap gives whole free regions back by itself.
  _heapmin();
}

}  // namespace vived::platform
