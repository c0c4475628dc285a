/*
 * Decides whether Windows would treat a name as a device or trim its end. A path is split into
 * components, and one reserved component is enough to reserve the whole. A component is tested for
 * its ending first, then its part before the first dot is trimmed and compared with the device
 * names.
 */
#include "common/windows_names.h"

#include <algorithm>

#include "common/paths.h"
#include "common/text.h"

namespace vived {
namespace {

std::string_view trimTrailingDotsAndSpaces(std::string_view text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

bool isDigitOrSuperscript(std::string_view tail) {
  if (tail.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(tail[0]);
    return (c >= '0' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;  // Windows-1252
  }
  // The same superscripts in UTF-8: U+00B9, U+00B2, U+00B3.
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

bool isDeviceName(std::string_view stem) {
  // con .. conout$, com1 .. lpt9, and com/lpt with a superscript in UTF-8.
  if (stem.size() < 3 || stem.size() > 7) return false;
  switch (stem[0] | 0x20) {  // ASCII lower case
    case 'a':
    case 'c':
    case 'l':
    case 'n':
    case 'p':
      break;
    default:
      return false;
  }
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (asciiEqualNoCase(stem, device)) return true;
  }
  // A bare "com" or "lpt" is an ordinary name; a digit must follow.
  if (stem.size() < 4) return false;
  const std::string_view head = stem.substr(0, 3);
  return (asciiEqualNoCase(head, "com") || asciiEqualNoCase(head, "lpt")) &&
         isDigitOrSuperscript(stem.substr(3));
}

}  // namespace

bool isReservedWindowsComponent(std::string_view component) {
  // Both end in a dot, so they have to be let through before the next test.
  if (component == "." || component == "..") return false;
  if (!component.empty() && (component.back() == '.' || component.back() == ' ')) return true;
  // "con .txt" is cut to "con " and trimmed to "con"; ".con" leaves an empty stem, which is no
  // device.
  const std::string_view stem = trimTrailingDotsAndSpaces(component.substr(0, component.find('.')));
  return isDeviceName(stem);
}

bool hasReservedWindowsComponent(std::string_view path) {
  const PathComponents parts(path);
  return std::any_of(parts.begin(), parts.end(), isReservedWindowsComponent);
}

}  // namespace vived
