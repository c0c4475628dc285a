// How the bytes of an add-on's names and description become names on disk
// and text on the terminal. Windows decodes them itself (the ANSI functions
// and the console use its code page), so there they pass as they are; a
// POSIX system keeps names as UTF-8, so they are decoded from the add-on's
// code page first. Paths that the user typed or gave as arguments are never
// decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#ifndef _WIN32
#include "common/code_page.h"
#endif

namespace vived {

class AddOnNames {
 public:
  // The code page of the add-ons' names (ignored on Windows).
  explicit AddOnNames(unsigned codePage = 1252);

  // An entry path or a stored name as the file system is to be given it.
  std::string onDisk(std::string_view raw) const;
  // A ZIP member's base name, from its stored bytes and its flags.
  std::string zipMember(std::string_view raw, std::uint16_t generalPurposeFlags) const;
  // An entry path, a stored name or the description, ready to print.
  std::string printable(std::string_view raw, bool keepLineBreaks = false) const;
  // A name already in the form the file system takes (a typed name, an
  // argument, a decoded member name), ready to print.
  static std::string printableName(std::string_view name);
#ifndef _WIN32
  const CodePage& codePage() const {
    return codePage_;
  }
#endif

 private:
#ifndef _WIN32
  CodePage codePage_;
#endif
};

// Windows-1252: what the tests and the default settings use.
const AddOnNames& defaultAddOnNames();

}  // namespace vived
