// What the file-system implementations of every system share: the rules
// that do not depend on the system. Used by the implementations only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace vived::platform::common {

// path taken from folder: as it is when folder is the working folder (".")
// or path is absolute, else folder, a separator and path.
std::string inFolder(const std::string& folder, const std::string& path);

// path with every '/' and '\\' made separator.
std::string withSeparator(std::string path, char separator);

// The temporary name for target: "<target>.<mark><process id>-<counter>",
// or, where that would be too long, "<mark><process id>-<counter>" in the
// target's folder. The temporary name for target (a path in the system's form, whose folder
// part ends at the last of folderEnds). longNameFits tells whether the
// target's name with the mark appended is still a name the system takes.
std::string temporaryNameFor(const std::string& target, std::string_view folderEnds,
                             std::uint64_t processId, unsigned counter,
                             bool (*longNameFits)(const std::string& target, std::size_t baseLength,
                                                  std::size_t added));

// An MS-DOS date and time, its fields as they read.
struct DosStamp {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..58, even
};

// The stamp of a date (high 16 bits) and time (low 16 bits), or none when it
// is not a real date and time.
std::optional<DosStamp> decodeDosStamp(std::uint32_t dosDate);

// The temporary files not yet renamed, for an interrupt handler to remove.
// Lock-free, so that a signal handler may walk it.
class PendingTemporaries {
 public:
  // False when every slot is taken: the name is not remembered.
  bool remember(const char* path);
  void forget(const char* path);
  template <typename Remove>
  void removeAll(Remove remove) {
    for (auto& slot : slots_) {
      const char* path = slot.load();
      if (path != nullptr) remove(path);
    }
  }

 private:
  std::array<std::atomic<const char*>, kPendingTemporarySlots> slots_{};
};

PendingTemporaries& pendingTemporaries();

// A staged file of the system's kind once it is opened, or none with the
// reason in why.
template <typename Staged>
std::unique_ptr<StagedFile> opened(std::unique_ptr<Staged> file, bool targetSeenMissing,
                                   Status* why) {
  const Status status = file->open(targetSeenMissing);
  if (why != nullptr) *why = status;
  if (!status) return nullptr;
  return file;
}

}  // namespace vived::platform::common
