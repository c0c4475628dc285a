// The path module: what a path of the game folder is made of, how two of
// them are compared, and where one may lead. Everything that checks a path
// from an archive, a container, the journal or the user asks this module.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace vived {

// Both separate folders in every path the program is given: archives come
// from a system where '\\' does.
constexpr bool isPathSeparator(char c) {
  return c == '/' || c == '\\';
}

// The components of a path, the texts between its separators, empty ones
// included: "a//b/" gives "a", "", "b" and "", "" gives "" alone.
class PathComponents {
 public:
  explicit PathComponents(std::string_view path) : path_(path) {}

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    std::string_view operator*() const { return path_.substr(start_, end_ - start_); }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return start_ == other.start_; }
    // True when no separator follows the component.
    bool isLast() const { return end_ == path_.size(); }
    // Where the component ends: path.substr(0, end()) is the path up to it.
    std::size_t end() const { return end_; }

   private:
    friend class PathComponents;
    Iterator(std::string_view path, std::size_t start);

    std::string_view path_;
    std::size_t start_ = std::string_view::npos;  // npos past the last
    std::size_t end_ = std::string_view::npos;
  };

  Iterator begin() const { return Iterator(path_, 0); }
  Iterator end() const { return Iterator(); }

 private:
  std::string_view path_;
};

// A path's components, neither empty nor ".", joined by '/', letters as
// they are.
std::string joinedPath(std::string_view path);

// A path's key for comparing it with others: its components joined by '/',
// without empty and "." ones, each in its letter-case key (see
// letter_case.h). Two paths name one file to the game exactly when their
// keys are equal. ".." stays a component.
std::string pathCaseKey(std::string_view path);
// The same, appended to key.
void appendPathCaseKey(std::string& key, std::string_view path);

// False for a path that could reach outside the game folder: empty,
// absolute, holding a ':' (drive letters, alternate streams) or a '..'
// component.
bool isInsideGameFolder(std::string_view path);

// True for a name that reaches the journal's folder: its own name in any
// letter case and with trailing dots or spaces (which Windows drops), or a
// short 8.3 name that Windows could give it (VIVED~1, VI1A2B~1, _VIV~RQ3;
// any number or hash after the '~').
bool isJournalFolderName(std::string_view part);

// True for a path whose first folder is the journal's folder, by any name
// that isJournalFolderName() takes.
bool isInJournalFolder(std::string_view path);

// True for a path that names the journal's folder itself.
bool namesJournalFolder(std::string_view path);

// Windows' limits on names, in bytes.
inline constexpr std::size_t kLongestWindowsComponent = 255;
inline constexpr std::size_t kLongestWindowsPath = 259;

// < > : " | ? * and the control bytes, which Windows refuses in a name.
bool isForbiddenInWindowsName(char c);

// What a path relative to the game folder meets first, in this order.
enum class PathCheck {
  ok,
  outside,             // it could reach outside the game folder (isInsideGameFolder())
  intoOwnFolder,       // it leads into the program's own folder (isInJournalFolder())
  reservedName,        // a component is a name Windows reserves (windows_names.h)
  ownFolderItself,     // it names the program's own folder itself
  forbiddenCharacter,  // it holds a character Windows forbids in a name
  tooLong,             // a component or the whole is longer than Windows takes
};

PathCheck checkRelativePath(std::string_view path);

}  // namespace vived
