// ZIP containers for the tests, made with minizip's own writer, and the
// MS-DOS date and time that their members carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vived::testing {

// A local date and time as an MS-DOS stamp: the date in the high 16 bits,
// the time (in 2-second steps) in the low 16 bits. Fields out of range are
// encoded as they are, for tests of invalid stamps.
std::uint32_t dosDateOf(int year, int month, int day, int hour, int minute, int second);

// A container of the members in the order given, deflated, at path; false
// when minizip fails.
bool writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& members);

inline constexpr int kStored = 0;
inline constexpr int kDeflated = 8;

class ZipMaker {
 public:
  // dosDate defaults to 2011-09-04 08:15:42.
  ZipMaker& add(std::string name, std::string bytes, int method = kDeflated,
                std::optional<std::uint32_t> dosDate = std::nullopt, int level = -1);
  // A member whose compressed data are deflated as they stand; declared
  // gives its size and CRC only.
  ZipMaker& addDeflated(std::string name, std::string declared, std::string deflated,
                        std::uint32_t dosDate);
  // Marks the name of the member added last as UTF-8 (bit 11 of its flags).
  ZipMaker& markNameUtf8();
  // Gives the member added last, which is stored, a CRC-32 that its bytes do
  // not have: it is found damaged only once read to its end.
  ZipMaker& declareWrongCrc();

  std::string bytes() const;
  // Writes the container to path; false when that fails.
  bool writeTo(const std::string& path) const;
  // Writes the container into a scratch or in-memory game folder.
  template <typename Folder>
  void writeTo(Folder&& folder, const std::string& path) const {
    folder.write(path, bytes());
  }

 private:
  struct Member {
    std::string name;
    std::string bytes;
    int method;
    int level;
    std::uint32_t dosDate;
    std::optional<std::string> deflated;
    bool nameUtf8 = false;
    bool wrongCrc = false;
  };
  // zip is minizip's zipFile.
  static void writeMember(void* zip, const Member& member);
  std::vector<Member> members_;
};

}  // namespace vived::testing
