// Reads the archives of a file given to vkt: a VKT archive, or each VKT
// archive inside a ZIP container, read from the container as a stream and
// never unzipped to disk. Only the header and the entry table are kept; the
// data area is measured, not held.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "encoding/add_on_names.h"
#include "platform/file_system.h"

namespace vived::vkt {

enum class ArchiveState {
  whole,          // header, table and every block present
  notArchive,     // the magic is not "VKT"
  headerDamaged,  // the header is cut short or holds a negative length
  tableDamaged,   // the entry table is cut short or holds a negative length
  dataCutShort,   // a block ends past the end of the archive
  unreadable,     // reading failed (a ZIP member that does not inflate)
};

struct InspectedArchive {
  std::string label;  // the file, or "<container>/<member name>"
  // The member's name in its container, decoded as the installer decodes
  // it; empty for a VKT file.
  std::string member;
  ArchiveState state = ArchiveState::whole;
  ArchiveHeader header;
  std::vector<ArchiveEntry> entries;  // empty unless the table was read whole
  std::int64_t dataStart = 0;         // where the data area begins
  std::int64_t size = -1;             // the archive's length in bytes, when known
};

enum class FileKind { archive, container };

enum class FileState {
  read,             // every archive in it was read (each with its own state)
  cannotOpen,       // missing, a folder, or unreadable
  notRecognised,    // neither a VKT archive nor a ZIP container
  containerDamaged  // the ZIP container's directory cannot be walked
};

struct InspectedFile {
  FileState state = FileState::read;
  FileKind kind = FileKind::archive;
  int zipError = 0;    // minizip's code, for containerDamaged
  std::string reason;  // the system's reason, for cannotOpen
  std::vector<InspectedArchive> archives;
};

// A VKT archive is recognised by its magic, a ZIP container by its "PK"
// signature, whatever the file's name. Container members are taken for VKT
// archives by the extension vkt of their base name, as the installer does;
// their names are decoded by names.
InspectedFile inspectFile(const std::string& path, const AddOnNames& names);

// The general-purpose flags of the container's current member (bit 11: its
// name is UTF-8); 0 when minizip cannot give them.
std::uint16_t currentMemberFlags(unzFile container);

// The stored name of the container's current member, whole; none when
// minizip cannot give it.
std::optional<std::string> currentMemberName(unzFile container);

// Goes to each member in central-directory order and calls visit with its
// name; minizip's code when the directory cannot be walked, else UNZ_OK.
int walkMemberNames(unzFile container, const std::function<void(const std::string& name)>& visit);

// True for a container with no members: its end record alone, which minizip
// does not open.
bool isEndRecordAlone(platform::FileSystem& files, const std::string& path);

// Whether a member's stored name names a VKT archive: its base name has the
// extension "vkt", in any letter case.
bool isVktMember(std::string_view name);

}  // namespace vived::vkt
