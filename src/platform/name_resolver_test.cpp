#include "platform/name_resolver.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/letter_case.h"
#include "support/game_folder.h"

namespace vived::platform {
namespace {

// A case-sensitive disk in memory that counts the listings read. Folders
// are listed newest name first, so that no test passes by listing order.
class FakeDisk {
 public:
  // Files, and folders ending in '/'; the folders above them exist too.
  FakeDisk(std::initializer_list<std::string> paths) {
    for (const std::string& path : paths) add(path);
  }

  void add(const std::string& path) {
    std::string folder;
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] != '/') continue;
      addName(folder, path.substr(start, i - start), true);
      folder = path.substr(0, i + 1);
      start = i + 1;
    }
    if (start < path.size()) addName(folder, path.substr(start), false);
  }

  void remove(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    auto& names = children_[folder];
    names.erase(std::find(names.begin(), names.end(), path.substr(folder.size())));
    paths_.erase(path);
  }

  NameLookup lookup() {
    return {[this](const std::string& folder) -> std::optional<std::vector<std::string>> {
              ++listingsRead_[folder];
              const auto found = children_.find(folder);
              if (found == children_.end()) {
                if (folder.empty()) return std::vector<std::string>{};
                return std::nullopt;  // missing, or a file
              }
              return std::vector<std::string>(found->second.rbegin(), found->second.rend());
            },
            [this](const std::string& path) {
              ++existsAsked_;
              return paths_.count(path) != 0;
            }};
  }

  int listingsRead(const std::string& folder) const {
    const auto found = listingsRead_.find(folder);
    return found == listingsRead_.end() ? 0 : found->second;
  }
  int listingsRead() const {
    int total = 0;
    for (const auto& [folder, count] : listingsRead_) total += count;
    return total;
  }
  // Every question to the disk: listings read and names looked up.
  int lookups() const { return listingsRead() + existsAsked_; }

 private:
  void addName(const std::string& folder, const std::string& name, bool isFolder) {
    const std::string path = folder + name;
    if (isFolder) children_.try_emplace(path + "/");  // a folder can be listed, a file cannot
    if (!paths_.insert(path).second) return;
    children_[folder].push_back(name);
  }

  std::set<std::string> paths_;
  std::map<std::string, std::vector<std::string>> children_;
  std::map<std::string, int> listingsRead_;
  int existsAsked_ = 0;
};

struct ResolveCase {
  std::string given;
  std::string resolved;
};

void expectResolves(NameResolver& resolver, std::initializer_list<ResolveCase> cases) {
  for (const ResolveCase& c : cases) EXPECT_EQ(resolver.resolve(c.given), c.resolved) << c.given;
}

TEST(NameResolver, FindsEachComponentInAnyCasingAndKeepsTheRestAsGiven) {
  FakeDisk disk{"Tarnholm.exe", "Data/tarnid.dat",          "Data/Maps/Lake.dat",
                "INF/App.ini",  "Caf\u00E9/Cr\u00E8me.txt", "\u041F\u0440\u0438\u0432\u0435\u0442/",
                "Empty/"};
  NameResolver resolver(disk.lookup());
  expectResolves(
      resolver,
      {
          {"tarnholm.EXE", "Tarnholm.exe"},
          {"DATA/TARNID.DAT", "Data/tarnid.dat"},
          {"inf\\app.ini", "INF/App.ini"},
          {"data\\maps/LAKE.dat", "Data/Maps/Lake.dat"},
          // The first component found in no casing, and all after it, as given.
          {"data/Maps/new.dat", "Data/Maps/new.dat"},
          {"data/Sounds/New/x.wav", "Data/Sounds/New/x.wav"},
          {"Mods/Data/x", "Mods/Data/x"},
          // Letters beyond ASCII, in UTF-8 on disk.
          {"CAF\u00C9/CR\u00C8ME.TXT", "Caf\u00E9/Cr\u00E8me.txt"},
          {"\u043F\u0420\u0418\u0412\u0415\u0422/x", "\u041F\u0440\u0438\u0432\u0435\u0442/x"},
          // Empty components drop out; a file does not hold names.
          {"data//maps/", "Data/Maps"},
          {"Tarnholm.exe/Data", "Tarnholm.exe/Data"},
          {"./data/./TARNID.DAT", "Data/tarnid.dat"},
          {".", "."},
          {"", ""},
      });
}

TEST(NameResolver, FoldsCaseOnlyAsWindowsDoes) {
  FakeDisk disk{"cafe.txt",       "Caf\u00E9.txt",   "stra\u00DFe.txt", "caf\xE9.txt",
                "\U00010428.txt", "\u00FF.txt",      "\u03C3.txt",      "\u0131x.txt",
                "\u00B5.txt",     "\u03C2\u03C2.txt"};
  NameResolver resolver(disk.lookup());
  expectResolves(resolver,
                 {
                     {"CAFE.TXT", "cafe.txt"},  // no accent is dropped
                     {"caf\u00C9.TXT", "Caf\u00E9.txt"},
                     {"STRASSE.txt", "STRASSE.txt"},  // one letter never becomes two
                     {"STRA\u00DFE.TXT", "stra\u00DFe.txt"},
                     {"CAF\xE9.TXT", "caf\xE9.txt"},  // not UTF-8: the other bytes must be equal
                     {"CAF\xC9.TXT", "CAF\xC9.TXT"},
                     {"\U00010400.txt", "\U00010400.txt"},  // beyond U+FFFF: case kept
                     {"\u0178.TXT", "\u00FF.txt"},          // Y with diaeresis
                     {"\u03A3.TXT", "\u03C3.txt"},
                     // Letters whose upper case leads back to another letter stay as they
                     // are, as in the Windows table: dotless i, micro sign, final sigma.
                     {"IX.TXT", "IX.TXT"},
                     {"\u0131X.TXT", "\u0131x.txt"},
                     {"\u039C.TXT", "\u039C.TXT"},
                     {"\u03A3\u03A3.TXT", "\u03A3\u03A3.TXT"},
                 });
}

// The letter-case key's table against the C library's Unicode case mapping
// with its round trip (which the Windows table agrees with): two characters
// up to U+FFFF have one key exactly when their upper cases are the same.
TEST(NameResolver, TheLetterCaseKeyIsTheCLibrarysCaseMapping) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (locale == locale_t{}) GTEST_SKIP() << "no C.UTF-8 locale";
  auto upper = [locale](char32_t c) {
    const auto mapped = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale));
    return static_cast<char32_t>(towlower_l(mapped, locale)) == c ? mapped : c;
  };
  std::size_t differing = 0;
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The key stays in the character's class, and the class has one key.
    const bool agrees =
        upper(letterCaseKeyOf(c)) == upper(c) && letterCaseKeyOf(upper(c)) == letterCaseKeyOf(c);
    if (!agrees && ++differing <= 5) ADD_FAILURE() << "U+" << std::hex << unsigned(c);
  }
  EXPECT_EQ(differing, 0u);
  freelocale(locale);
}

TEST(NameResolver, PrefersTheExactSpellingThenTheFirstInByteOrder) {
  FakeDisk disk{"Mods/readme.txt", "Mods/ReadMe.txt", "Mods/README.txt",
                "mods/extra.txt",  "data/",           "Data/"};
  NameResolver resolver(disk.lookup());
  expectResolves(
      resolver,
      {
          {"Mods/ReadMe.txt", "Mods/ReadMe.txt"},
          {"Mods/readme.TXT", "Mods/README.txt"},
          {"MODS/readme.txt",
           "Mods/readme.txt"},  // "MODS" is there in two casings: "Mods" is first
          {"MODS/README.TXT", "Mods/README.txt"},
          {"mods/README.TXT", "mods/README.TXT"},  // exact "mods" wins, and holds no readme
          {"mods/EXTRA.txt", "mods/extra.txt"},
          {"DATA/x", "Data/x"},
          {"data/x", "data/x"},
      });
}

TEST(NameResolver, ReadsNoListingWhenThePathExistsAsGiven) {
  FakeDisk disk{"Tarnholm.exe", "Data/tarnid.dat", "Data/Maps/Lake.dat"};
  NameResolver resolver(disk.lookup());
  expectResolves(resolver, {
                               {"Tarnholm.exe", "Tarnholm.exe"},
                               {"Data/Maps/Lake.dat", "Data/Maps/Lake.dat"},
                               {"Data\\tarnid.dat", "Data/tarnid.dat"},
                               {"Data/Maps", "Data/Maps"},
                           });
  EXPECT_EQ(disk.listingsRead(), 0);
  // A new name in a folder that exists as given lists that folder only.
  EXPECT_EQ(resolver.resolve("Data/Maps/new.dat"), "Data/Maps/new.dat");
  EXPECT_EQ(disk.listingsRead(), 1);
  EXPECT_EQ(disk.listingsRead("Data/Maps/"), 1);
}

TEST(NameResolver, ReadsEachFolderListingOnce) {
  FakeDisk disk{"Data/Maps/Lake.dat", "Data/Maps/Hill.dat", "Data/tarnid.dat", "INF/App.ini"};
  NameResolver resolver(disk.lookup());
  for (int round = 0; round < 3; ++round) {
    expectResolves(resolver, {
                                 {"data/maps/lake.dat", "Data/Maps/Lake.dat"},
                                 {"DATA/MAPS/HILL.DAT", "Data/Maps/Hill.dat"},
                                 {"data/maps/new.dat", "Data/Maps/new.dat"},
                                 {"data/TARNID.dat", "Data/tarnid.dat"},
                                 {"inf/app.ini", "INF/App.ini"},
                                 {"data/missing/x", "Data/missing/x"},
                             });
  }
  EXPECT_EQ(disk.listingsRead(""), 1);
  EXPECT_EQ(disk.listingsRead("Data/"), 1);
  EXPECT_EQ(disk.listingsRead("Data/Maps/"), 1);
  EXPECT_EQ(disk.listingsRead("INF/"), 1);
  EXPECT_EQ(disk.listingsRead(), 4);
}

TEST(NameResolver, SeesTheNamesItIsToldOfWithoutReadingAgain) {
  FakeDisk disk{"Data/Maps/Lake.dat"};
  NameResolver resolver(disk.lookup());
  ASSERT_EQ(resolver.resolve("data/maps/new.dat"), "Data/Maps/new.dat");
  ASSERT_EQ(resolver.resolve("data/Sounds/x.wav"), "Data/Sounds/x.wav");
  const int listingsBefore = disk.listingsRead();

  disk.add("Data/Maps/new.dat");
  resolver.noteCreated("Data/Maps/new.dat");
  disk.add("Data/Sounds/");
  resolver.noteCreated("Data/Sounds", true);
  disk.add("Data/Sounds/x.wav");
  resolver.noteCreated("Data/Sounds/x.wav");
  disk.remove("Data/Maps/Lake.dat");
  resolver.noteRemoved("Data/Maps/Lake.dat");

  expectResolves(resolver, {
                               {"DATA/MAPS/NEW.DAT", "Data/Maps/new.dat"},
                               {"data/sounds/X.WAV", "Data/Sounds/x.wav"},
                               {"data/sounds/y.wav", "Data/Sounds/y.wav"},
                               {"data/maps/lake.dat", "Data/Maps/lake.dat"},
                           });
  // A folder it made is read once, for the first name asked in another
  // casing than it was made in; the other folders not again.
  EXPECT_EQ(disk.listingsRead(), listingsBefore + 1);
  EXPECT_EQ(disk.listingsRead("Data/Sounds/"), 1);
}

TEST(NameResolver, FindsNamesMadeInAFolderItMadeInAnyCasing) {
  FakeDisk disk{"data/tarnid.dat"};
  NameResolver resolver(disk.lookup());
  ASSERT_EQ(resolver.resolve("data/new/F0.dat"), "data/new/F0.dat");
  disk.add("data/new/");
  resolver.noteCreated("data/new", true);
  for (int i = 0; i < 300; ++i) {
    const std::string name = "data/new/F" + std::to_string(i) + ".dat";
    disk.add(name);
    resolver.noteCreated(name);
  }
  disk.add("data/new/Sub/");
  resolver.noteCreated("data/new/Sub", true);
  disk.remove("data/new/F9.dat");
  resolver.noteRemoved("data/new/F9.dat");

  // As made: one look-up of the exact name; never made: nothing asked.
  const int lookupsBefore = disk.lookups();
  EXPECT_EQ(resolver.resolve("data/new/F7.dat"), "data/new/F7.dat");
  EXPECT_EQ(disk.lookups(), lookupsBefore + 1);
  EXPECT_EQ(resolver.resolve("data/new/G7.dat"), "data/new/G7.dat");
  EXPECT_EQ(disk.lookups(), lookupsBefore + 1);
  EXPECT_EQ(disk.listingsRead("data/new/"), 0);

  // In another casing, or removed since it was made: the listing tells, and
  // it is read once.
  expectResolves(resolver, {
                               {"data/new/f9.dat", "data/new/f9.dat"},
                               {"DATA/NEW/f7.DAT", "data/new/F7.dat"},
                               {"data/new/f299.dat", "data/new/F299.dat"},
                               {"data/NEW/sub/x.dat", "data/new/Sub/x.dat"},
                               {"data/new/g1.dat", "data/new/g1.dat"},
                           });
  EXPECT_EQ(disk.listingsRead("data/new/"), 1);
  EXPECT_EQ(disk.listingsRead("data/new/Sub/"), 0);
}

TEST(NameResolver, AsksTheDiskNothingForNewNamesInAFolderItKnows) {
  FakeDisk disk{"data/tarnid.dat", "Data2/"};
  NameResolver resolver(disk.lookup());
  // New folders, made and told of as an installation does it.
  ASSERT_EQ(resolver.resolve("data/many/d001/f0.dat"), "data/many/d001/f0.dat");
  for (const std::string folder : {"data/many", "data/many/d001"}) {
    disk.add(folder + "/");
    resolver.noteCreated(folder, true);
  }
  auto install = [&](const std::string& given, const std::string& resolved) {
    EXPECT_EQ(resolver.resolve(given), resolved);
    disk.add(resolved);
    resolver.noteCreated(resolved);
  };
  install("data/many/d001/f1.dat", "data/many/d001/f1.dat");  // finds the folder
  int before = disk.lookups();
  for (int i = 2; i < 50; ++i) {
    const std::string name = "data/many/d001/f" + std::to_string(i) + ".dat";
    install(name, name);
  }
  EXPECT_EQ(disk.lookups(), before);
  // A folder that was there, in another casing: listed once for its first name.
  install("DATA2/n1", "Data2/n1");
  before = disk.lookups();
  for (int i = 2; i < 50; ++i)
    install("DATA2/n" + std::to_string(i), "Data2/n" + std::to_string(i));
  EXPECT_EQ(disk.lookups(), before);
  EXPECT_EQ(resolver.resolve("data2/N1"), "Data2/n1");
  EXPECT_EQ(disk.listingsRead(), 3);  // the working folder, data/ and Data2/, once each
}

TEST(NameResolver, ResolvesPathsFromTheRoot) {
  FakeDisk disk{};
  NameResolver resolver(disk.lookup());
  // Nothing of these exists on the fake disk: the spelling is kept.
  EXPECT_EQ(resolver.resolve("/home/Player/Addon.vkt"), "/home/Player/Addon.vkt");
  EXPECT_EQ(resolver.resolve("\\\\x"), "/x");
}

TEST(NameResolver, SharesTheListingsOfTheBaseFolderWithAbsolutePathsIntoIt) {
  FakeDisk disk{"Tarnholm.exe", "Data/tarnid.dat"};
  NameResolver resolver(disk.lookup(), "/games/Tarnholm/");
  expectResolves(resolver,
                 {
                     {"/games/Tarnholm/TARNHOLM.EXE", "/games/Tarnholm/Tarnholm.exe"},
                     {"tarnholm.exe", "Tarnholm.exe"},
                     {"/games/Tarnholm//data/TARNID.DAT", "/games/Tarnholm/Data/tarnid.dat"},
                     {"DATA/tarnid.dat", "Data/tarnid.dat"},
                     {"/games/Tarnholm", "/games/Tarnholm"},
                 });
  EXPECT_EQ(disk.listingsRead(""), 1);
  EXPECT_EQ(disk.listingsRead("Data/"), 1);
  EXPECT_EQ(disk.listingsRead(), 2);
  // Told of an absolute name, it knows the relative one.
  disk.add("Data/new.dat");
  resolver.noteCreated("/games/Tarnholm/Data/new.dat");
  EXPECT_EQ(resolver.resolve("data/NEW.DAT"), "Data/new.dat");
  EXPECT_EQ(disk.listingsRead(), 2);
  // Another casing of the base is another folder, found from the root.
  EXPECT_EQ(resolver.resolve("/games/tarnholm/x"), "/games/tarnholm/x");
}

TEST(NameResolver, FindsNamesOnTheRealDisk) {
  vived::testing::ScratchFolder scratch;
  scratch.write("Data/Maps/Lake.dat", "lake");
  scratch.write("Caf\u00E9/Cr\u00E8me.txt", "cream");
  scratch.write("INF/App.ini", "[vived]\n");
  NameResolver resolver;
  expectResolves(resolver, {
                               {"data/MAPS/lake.DAT", "Data/Maps/Lake.dat"},
                               {"data/maps/new/x.dat", "Data/Maps/new/x.dat"},
                               {"caf\u00C9/CR\u00C8ME.txt", "Caf\u00E9/Cr\u00E8me.txt"},
                               {"inf\\APP.INI", "INF/App.ini"},
                               {"data/../inf/app.ini", "Data/../INF/App.ini"},
                               {"Data/Maps/Lake.dat/x", "Data/Maps/Lake.dat/x"},
                           });
  const std::string absolute = scratch.path().string() + "/DATA/maps/LAKE.DAT";
  EXPECT_EQ(resolver.resolve(absolute), scratch.path().string() + "/Data/Maps/Lake.dat");
  // Relative paths taken from another folder than the working one.
  NameResolver inData(systemNameLookup("Data"), scratch.path().string() + "/Data");
  EXPECT_EQ(inData.resolve("maps/lake.DAT"), "Maps/Lake.dat");
  EXPECT_EQ(inData.resolve(scratch.path().string() + "/Data/MAPS"),
            scratch.path().string() + "/Data/Maps");
}

}  // namespace
}  // namespace vived::platform
