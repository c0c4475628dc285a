#include "platform/windows_text.h"

#include <windows.h>

#include <optional>

#include "platform/game_folder.h"
#include "platform/long_path.h"
#include "platform/platform.h"

namespace vived::platform {
namespace windows {

std::wstring toWideIn(UINT codePage, DWORD flags, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int inLength = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(codePage, flags, bytes.data(), inLength, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, flags, bytes.data(), inLength, wide.data(), length);
  return wide;
}

// The bytes of wide in codePage; none when a character has none there.
std::optional<std::string> fromWideIn(UINT codePage, std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int inLength = static_cast<int>(wide.size());
  // UTF-8 takes no default character; unpaired surrogates fail it instead.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* defaultUsed = utf8 ? nullptr : &usedDefault;
  const int length =
      WideCharToMultiByte(codePage, flags, wide.data(), inLength, nullptr, 0, nullptr, defaultUsed);
  if (length <= 0 || usedDefault) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), inLength, bytes.data(), length, nullptr,
                      nullptr);
  return bytes;
}

namespace {

std::string currentFolderNow() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  for (;;) {
    if (size == 0) return {};
    std::wstring buffer(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0) return {};
    if (length < size) {
      buffer.resize(length);
      return fromWide(buffer);
    }
    size = length;  // it changed meanwhile: length is the size it needs now
  }
}

}  // namespace

std::wstring toWide(std::string_view utf8) {
  return toWideIn(CP_UTF8, 0, utf8);
}

std::string fromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int inLength = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// Asked at each call, as it is cheap: the process keeps it in memory.
std::string workingFolder() {
  return currentFolderNow();
}

std::string extendedPath(const std::string& path) {
  return extendedPath(gameFolderInUse().fullName(), path);
}

std::string extendedPath(const std::string& folder, const std::string& path) {
  std::optional<std::string> extended = extendedLengthPath(folder, path);
  if (extended) return std::move(*extended);
  // A drive's own working folder ("D:name"): left to the system.
  std::string native = path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

std::wstring systemPath(const std::string& path) {
  return toWide(extendedPath(path));
}

}  // namespace windows

std::string codePageToUtf8(unsigned codePage, std::string_view bytes) {
  return windows::fromWide(windows::toWideIn(codePage, 0, bytes));
}

std::optional<std::string> utf8ToCodePage(unsigned codePage, std::string_view utf8) {
  // Invalid UTF-8 has no bytes in any code page.
  const std::wstring wide = windows::toWideIn(CP_UTF8, MB_ERR_INVALID_CHARS, utf8);
  if (wide.empty() && !utf8.empty()) return std::nullopt;
  return windows::fromWideIn(codePage, wide);
}

unsigned systemCodePage() {
  return GetACP();
}

}  // namespace vived::platform
