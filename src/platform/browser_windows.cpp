#include <malloc.h>
#include <windows.h>
// After windows.h.
#include <bcrypt.h>
#include <shellapi.h>

#include "platform/browser.h"

namespace vived::platform {

bool openBrowser(const std::string& address) {
  // The address is plain ASCII: widened byte by byte.
  const std::wstring wide(address.begin(), address.end());
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (count == 0) return bytes;
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return {};
  return bytes;
}

void useOneHeap() {}  // the C runtime has one heap

void releaseFreeMemory() {
  // The C runtime's heap gives whole free regions back by itself.
  _heapmin();
}

}  // namespace vived::platform
