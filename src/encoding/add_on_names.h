// How the bytes of an add-on's names and description become names on disk
// and text on the terminal. The program keeps names as UTF-8 on every
// system, so they are decoded from the add-on's code page once, here. Paths
// that the user typed or gave as arguments are never decoded: they are
// UTF-8 already.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/code_page.h"

namespace vived {

class AddOnNames {
 public:
  // The code page of the add-ons' names.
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
  const CodePage& codePage() const { return codePage_; }

 private:
  CodePage codePage_;
};

// Windows-1252: what the tests and the default settings use.
const AddOnNames& defaultAddOnNames();

}  // namespace vived
