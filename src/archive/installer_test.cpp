/*
 * Runs whole installations and compares what they print, which keys they take and which files they
 * leave; the two folder helpers are called directly at the end. A test builds archive bytes,
 * writes them into a game folder, queues the answers and installs, while the scripted console
 * supplies the keys and gathers the text. One fixture does this in memory, the other on a real
 * folder, where permissions, name limits and outside changes count. A console keeps its text from
 * one installation to the next, so a test that installs repeatedly expects the joined text or
 * takes a new console.
 */
#include "archive/installer.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/memory_file_system.h"
#include "support/scripted_console.h"

namespace vived {
namespace {

using testing::GameFolder;
using testing::installArchive;
using testing::MemoryFileSystem;
using testing::ScriptedConsole;

std::string promptFor(const std::string& path) {
  return testing::replacePromptFor(path);
}

// The installer's logic, on a game folder in memory.
class InstallerTest : public ::testing::Test {
 protected:
  // Writes the archive as addon.vkt and installs it.
  std::string install(const ArchiveBuilder& archive, const std::string& keys = "") {
    game.write("addon.vkt", archive.bytes());
    console.pressKeys(keys);
    installArchive("addon.vkt", console, game);
    // Whatever the outcome, each staged file must have been committed or dropped by the time the
    // installation returns.
    EXPECT_EQ(game.openStagedFiles(), 0);
    // Holds everything printed since the console was made, including the text of earlier
    // installations in the same test.
    return console.output();
  }

  MemoryFileSystem game;
  ScriptedConsole console;
};

// What the disk itself decides: permissions, attributes, limits, and files
// that others change meanwhile.
class DiskInstallerTest : public ::testing::Test {
 protected:
  std::string install(const ArchiveBuilder& archive, const std::string& keys = "") {
    game.write("addon.vkt", archive.bytes());
    console.pressKeys(keys);
    // The archive is given by its bare name, so the working folder must be the one that game.write
    // put it in.
    installArchive("addon.vkt", console);
    return console.output();
  }

  GameFolder game;
  ScriptedConsole console;
};

TEST_F(InstallerTest, WritesNewFilesMakingTheirFolders) {
  ArchiveBuilder archive;
  // Both separators divide folders and a doubled one counts once on disk, yet the output repeats
  // each path as stored: data\textures\\water.tex is printed so and lands in
  // data/textures/water.tex.
  archive.description("Lake pack")
      .add("data/maps/lake.dat", "lake bytes")
      .add("data\\textures\\\\water.tex", "water")
      .add("empty.dat", "");
  EXPECT_EQ(install(archive),
            "Lake pack\n"
            " :: Extracting data/maps/lake.dat\n"
            " :: Extracting data\\textures\\\\water.tex\n"
            " :: Extracting empty.dat\n");
  EXPECT_EQ(game.read("data/maps/lake.dat"), "lake bytes");
  EXPECT_EQ(game.read("data/textures/water.tex"), "water");
  EXPECT_EQ(game.read("empty.dat"), "");
  // New files raise no question and no key wait.
  EXPECT_EQ(console.keysRead(), 0);
}

TEST_F(InstallerTest, DescriptionAndEmptyTables) {
  EXPECT_EQ(install(ArchiveBuilder().description("Only words")), "Only words\n");
  ScriptedConsole quiet;
  // A negative count is taken as an empty table, not as damage, so the entry that is really there
  // is not installed.
  game.write("b.vkt", ArchiveBuilder().add("x.dat", "x").entryCount(-5).bytes());
  installArchive("b.vkt", quiet, game);
  EXPECT_EQ(quiet.output(), "");
  EXPECT_FALSE(game.exists("x.dat"));
  // The description is a C string: it ends at its first zero byte.
  ScriptedConsole cut;
  // The length 5 is needed: built from the bare literal, the string would end at the zero byte and
  // the builder would never see cd.
  game.write("c.vkt", ArchiveBuilder().description(std::string("ab\0cd", 5)).bytes());
  installArchive("c.vkt", cut, game);
  EXPECT_EQ(cut.output(), "ab\n");
}

TEST_F(InstallerTest, ArchivesThatCannotBeOpenedOrAreNoArchives) {
  installArchive("missing.vkt", console, game);
  // A folder of that name cannot be opened as an archive and is reported just like a missing file.
  game.makeFolders("folder.vkt");
  installArchive("folder.vkt", console, game);
  // Swaps only the first three bytes and keeps the rest valid, so the lower-case signature is the
  // sole reason for the refusal.
  game.write("lower.vkt", "vkt" + ArchiveBuilder().add("x.dat", "x").bytes().substr(3));
  installArchive("lower.vkt", console, game);
  EXPECT_EQ(console.output(),
            "Couldn't open VKT file missing.vkt\n"
            "Couldn't open VKT file folder.vkt\n"
            "Not a valid VKT archive file\n");
  EXPECT_FALSE(game.exists("x.dat"));
}

TEST_F(InstallerTest, DisabledEntriesOwnNoBlock) {
  ArchiveBuilder archive;
  // The last argument, 0 and then 2, leaves both entries disabled. They print nothing, and their
  // sizes must not move the place where the next block is looked for, or on.dat would not read as
  // "mine".
  archive.addEntry(storedEntry("\\off.dat", "IGNORED", 0, 0))
      .addEntry(storedEntry("\\two.dat", "IGNORED", 0, 2))
      .add("on.dat", "mine");
  EXPECT_EQ(install(archive), " :: Extracting on.dat\n");
  EXPECT_EQ(game.read("on.dat"), "mine");
  EXPECT_FALSE(game.exists("off.dat"));
}

TEST_F(InstallerTest, DeletesFilesButNeverFolders) {
  game.write("old.dat", "old");
  game.makeFolders("keep");
  ArchiveBuilder archive;
  // A deletion ignores requireFile and asks nothing. Its block still has to be stepped over, or
  // after.dat would receive the start of "skipped block".
  archive.add("old.dat", "skipped block", deleteFile | requireFile)
      .add("missing.dat", "", deleteFile)
      .add("keep", "", deleteFile)
      .add("after.dat", "after");
  EXPECT_EQ(install(archive),
            "Deleting -> old.dat\n"
            "Deleting -> missing.dat\n"
            "Deleting -> keep\n"
            " :: Extracting after.dat\n");
  EXPECT_FALSE(game.exists("old.dat"));
  EXPECT_TRUE(game.isFolder("keep"));
  EXPECT_EQ(game.read("after.dat"), "after");
}

TEST_F(InstallerTest, ConditionsOnFolderAndFile) {
  game.makeFolders("maps");
  game.write("present.dat", "old");
  ArchiveBuilder archive;
  // readme.txt has no separator, so the whole name is tested as a folder and the condition fails,
  // although the game folder itself is there.
  archive.add("readme.txt", "R", requireFolder)
      .add("maps/lake.dat", "L", requireFolder)
      .add("nofolder/x.dat", "X", requireFolder)
      .add("absent.dat", "A", requireFile)
      .add("gone/y.dat", "Y", requireFolder | requireFile)
      .add("present.dat", "P", requireFile)
      .add("last.dat", "last");
  EXPECT_EQ(install(archive, "y"),
            "Can't extract readme.txt from VKT because folder is not present\n"
            " :: Extracting maps/lake.dat\n"
            "Can't extract nofolder/x.dat from VKT because folder is not present\n"
            "Can't extract absent.dat from VKT because file is not present\n"
            "Can't extract gone/y.dat from VKT because folder is not present\n"
            "Can't extract gone/y.dat from VKT because file is not present\n" +
                promptFor("present.dat") +
                " :: Extracting present.dat\n"
                " :: Extracting last.dat\n");
  EXPECT_EQ(game.read("maps/lake.dat"), "L");
  EXPECT_EQ(game.read("present.dat"), "P");
  EXPECT_EQ(game.read("last.dat"), "last");
  EXPECT_FALSE(game.exists("readme.txt"));
  EXPECT_FALSE(game.exists("nofolder"));
  EXPECT_FALSE(game.exists("absent.dat"));
}

TEST_F(InstallerTest, EachKeyOfThePrompt) {
  struct Case {
    // An int, because the cases hold both 224 and -1, which do not fit together in a char.
    int key;
    bool firstReplaced;
    std::string secondOutput;  // what the second existing file gets
    bool secondReplaced;
  };
  const std::string secondPrompted = promptFor("b.dat") + " :: Extracting b.dat\n";
  // Of the keys tried, n, N, v and V keep the first file and the others replace it, even -1. Only
  // a, A, v and V also settle the second file, which then gets no prompt.
  const Case cases[] = {
      {'y', true, secondPrompted, true},
      {'Y', true, secondPrompted, true},
      {13, true, secondPrompted, true},
      {27, true, secondPrompted, true},
      {' ', true, secondPrompted, true},
      {224, true, secondPrompted, true},
      {0, true, secondPrompted, true},
      {-1, true, secondPrompted, true},
      {'n', false, secondPrompted, true},
      {'N', false, secondPrompted, true},
      {'a', true, " :: Extracting b.dat\n", true},
      {'A', true, " :: Extracting b.dat\n", true},
      {'v', false, " :: Skipping b.dat\n", false},
      {'V', false, " :: Skipping b.dat\n", false},
  };
  for (const Case& c : cases) {
    MemoryFileSystem folder;
    folder.write("a.dat", "old a");
    folder.write("b.dat", "old b");
    ScriptedConsole keys;
    keys.pressKey(c.key);
    keys.pressKey('y');  // answers the second prompt where there is one
    ArchiveBuilder archive;
    // The new file stands between the two existing ones to show that no answer, not even v, holds
    // back a file that replaces nothing.
    archive.add("a.dat", "new a").add("new.dat", "fresh").add("b.dat", "new b");
    folder.write("addon.vkt", archive.bytes());
    installArchive("addon.vkt", keys, folder);
    // A refused file gets no line of its own after the prompt. The Skipping line appears only for
    // later files that an earlier v has settled.
    const std::string first =
        promptFor("a.dat") + (c.firstReplaced ? " :: Extracting a.dat\n" : "");
    EXPECT_EQ(keys.output(), first + " :: Extracting new.dat\n" + c.secondOutput) << c.key;
    EXPECT_EQ(folder.read("a.dat"), c.firstReplaced ? "new a" : "old a") << c.key;
    EXPECT_EQ(folder.read("new.dat"), "fresh") << c.key;
    EXPECT_EQ(folder.read("b.dat"), c.secondReplaced ? "new b" : "old b") << c.key;
  }
}

TEST_F(InstallerTest, ManyReplacementsKeepTheirOrderAmongOtherEntries) {
  ArchiveBuilder archive;
  // There is one prompt for all 300 files, since a at r0.dat covers the rest.
  std::string expected = promptFor("r0.dat");
  for (int i = 0; i < 300; ++i) {
    const std::string name = "r" + std::to_string(i) + ".dat";
    game.write(name, "old");
    archive.add(name, "new " + name);
    expected += " :: Extracting " + name + "\n";
    // True for 5, 102, 199 and 296. At 5 the table reads: replace r5.dat, create fresh5.dat,
    // delete r5.dat. The output must keep that order, and the deletion must find the replacement
    // already in place, or r5.dat would be there at the end.
    if (i % 97 == 5) {
      const std::string fresh = "fresh" + std::to_string(i) + ".dat";
      archive.add(fresh, "f").add(name, "", deleteFile);
      expected += " :: Extracting " + fresh + "\nDeleting -> " + name + "\n";
    }
  }
  EXPECT_EQ(install(archive, "a"), expected);
  EXPECT_EQ(game.read("r299.dat"), "new r299.dat");
  EXPECT_EQ(game.read("r4.dat"), "new r4.dat");
  EXPECT_FALSE(game.exists("r5.dat"));  // deleted after it was replaced
  EXPECT_EQ(game.read("fresh5.dat"), "f");
  EXPECT_FALSE(testing::holdsTemporaryFile(game.tree()));
}

TEST_F(InstallerTest, EveryArchiveStartsByAsking) {
  game.write("a.dat", "old");
  game.write("addon.vkt", ArchiveBuilder().add("a.dat", "new").bytes());
  // The v settles the first installation only. The second asks again and takes the y, so the file
  // ends up replaced.
  console.pressKeys("vy");
  installArchive("addon.vkt", console, game);
  installArchive("addon.vkt", console, game);
  EXPECT_EQ(console.output(), promptFor("a.dat") + promptFor("a.dat") + " :: Extracting a.dat\n");
  EXPECT_EQ(game.read("a.dat"), "new");
}

TEST_F(InstallerTest, FileThatCannotBeCreatedHoldsForAKey) {
  game.makeFolders("data/maps");
  ArchiveBuilder archive;
  // The first stored byte, here #, is not part of the path but is shown in this message. The path
  // names a folder, so there is no file to ask about, and creating one fails. The 5 bytes of BLOCK
  // must still be passed over for next.dat to come out right.
  archive.addEntry(storedEntry("#data/maps", "BLOCK")).add("next.dat", "next");
  EXPECT_EQ(install(archive, "q"),
            "Can't extract #data/maps from VKT because file cannot be created : \n"
            "Press any key to continue\n"
            " :: Extracting next.dat\n");
  // The q went to the key wait; it was not taken as an answer to a question.
  EXPECT_EQ(console.keysRead(), 1);
  EXPECT_TRUE(game.isFolder("data/maps"));
  EXPECT_EQ(game.read("next.dat"), "next");
}

TEST_F(DiskInstallerTest, NamesTooLongForTheFileSystemCannotBeCreated) {
  // 300 bytes is past the 255 that common file systems allow for one name. It is tried as a file
  // name and as a folder name, and both end in the same message and key wait.
  const std::string longName(300, 'n');
  ArchiveBuilder archive;
  archive.add(longName + ".dat", "x").add("data/" + longName + "/x.dat", "x").add("next.dat", "n");
  EXPECT_EQ(install(archive, "qq"), "Can't extract \\" + longName +
                                        ".dat from VKT because file cannot be created : \n"
                                        "Press any key to continue\n"
                                        "Can't extract \\data/" +
                                        longName +
                                        "/x.dat from VKT because file cannot be created : \n"
                                        "Press any key to continue\n"
                                        " :: Extracting next.dat\n");
  EXPECT_EQ(console.keysRead(), 2);
  EXPECT_EQ(game.read("next.dat"), "n");
}

TEST_F(DiskInstallerTest, PathsOutsideTheGameFolderAreNeverActedOn) {
  // Covers the empty path, leading separators, colons anywhere and a part that is exactly "..".
  // The form decides, not the destination: data\..\x.dat would end up inside the folder and is
  // refused all the same.
  const std::string outsiders[] = {
      "",          "/etc/x.dat", "\\windows\\x.dat", "c:x.dat",      "C:\\x.dat",
      "a.dat:ads", "../x.dat",   "..\\x.dat",        "data/../../x", "data\\..\\x.dat",
      "..",        "data/..",    "//server/x",
  };
  for (const std::string& path : outsiders) {
    GameFolder folder;
    // The y would agree to a replacement if a question came. It must stay unread, as the refusal
    // comes before any look at the target.
    ScriptedConsole keys("y");
    ArchiveBuilder archive;
    archive.add(path, "EVIL").add(path, "", deleteFile).add("ok.dat", "ok");
    folder.write("addon.vkt", archive.bytes());
    installArchive("addon.vkt", keys);
    EXPECT_EQ(keys.output(),
              "Can't extract " + path + " from VKT because its path is outside the game folder\n" +
                  "Can't delete " + path + " because its path is outside the game folder\n" +
                  " :: Extracting ok.dat\n")
        << path;
    EXPECT_EQ(keys.keysRead(), 0) << path;
    EXPECT_EQ(folder.read("ok.dat"), "ok") << path;
    // The spelling ../x.dat would have landed here, beside the game folder.
    EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "x.dat")) << path;
  }
  std::printf("[ figures ] path spellings outside the game folder tried: %zu\n",
              std::size(outsiders));
  // Names that merely hold dots stay inside.
  ArchiveBuilder dotted;
  // Two dots are refused only as a whole part, so ..data and x..y are ordinary names. The leading
  // ./ is printed as stored and makes no difference on disk.
  dotted.add("..data/x..y/.a.b/z.dat", "dots").add("./here.dat", "here");
  EXPECT_EQ(install(dotted), " :: Extracting ..data/x..y/.a.b/z.dat\n :: Extracting ./here.dat\n");
  EXPECT_EQ(game.read("..data/x..y/.a.b/z.dat"), "dots");
  EXPECT_EQ(game.read("here.dat"), "here");
}

TEST_F(DiskInstallerTest, PathsIntoVivedsOwnFolderAreRefusedInAnyCasing) {
  const std::string spellings[] = {
      ".vived/journal.db",
      ".VIVED/backup/1/1",
      "./.Vived/x.dat",
      ".vived\\x.dat",
      "_VIV~RQ3/backup/1/1" /* the short name Windows gives .vived */,
      "data/../.vived/x.dat" /* outside first: ".." is refused before */,
  };
  for (const std::string& path : spellings) {
    GameFolder folder;
    // Gives the deletion and the first spelling a real file to hit, so a check that came too late
    // would show in the journal's bytes.
    folder.write(".vived/journal.db", "the journal");
    ScriptedConsole keys("y");
    ArchiveBuilder archive;
    archive.add(path, "EVIL").add(path, "", deleteFile).add("ok.dat", "ok");
    folder.write("addon.vkt", archive.bytes());
    installArchive("addon.vkt", keys);
    // Only the last spelling holds "..", and the outside check runs ahead of the own-folder check,
    // so it gets the other reason.
    const std::string why = path.find("..") != std::string::npos
                                ? "its path is outside the game folder"
                                : "its path is in vived's own folder";
    EXPECT_EQ(keys.output(), "Can't extract " + path + " from VKT because " + why + "\n" +
                                 "Can't delete " + path + " because " + why + "\n" +
                                 " :: Extracting ok.dat\n")
        << path;
    EXPECT_EQ(folder.read(".vived/journal.db"), "the journal") << path;
    EXPECT_EQ(folder.read("ok.dat"), "ok") << path;
  }
  // A name that merely starts like it, or that is the folder's name as a
  // file, is not inside it.
  EXPECT_EQ(install(ArchiveBuilder().add(".vivedx/a.dat", "a").add("data/.vived/b.dat", "b")),
            " :: Extracting .vivedx/a.dat\n :: Extracting data/.vived/b.dat\n");
}

TEST_F(DiskInstallerTest, NamesThatWindowsReservesAreNeverActedOn) {
  // Casing and extension do not matter, and a reserved part counts as a folder too, as in
  // prn/x.dat. The later spellings have parts ending in a dot or a space, which Windows would
  // drop: "x.dat." would otherwise reach x.dat.
  const std::string reserved[] = {
      "con",       "CON.txt",        "data/con.dat", "Aux.dat",     "nul",
      "nul.txt",   "com1",           "LPT9.log",     "conout$",     "data\\CONIN$.x",
      "prn/x.dat", "mods/com\xB9.x", "...",          "data/.. /x",  ". ./b",
      "x.dat.",    "x.dat ",         "data./x.dat",  "data /x.dat",
  };
  for (const std::string& path : reserved) {
    GameFolder folder;
    ScriptedConsole keys("yyy");
    ArchiveBuilder archive;
    // The name is checked before the conditions: otherwise this entry would report a missing
    // folder or file. The expected text therefore starts with the same refusal twice.
    archive.add(path, "DEVICE", requireFolder | requireFile)
        .add(path, "DEVICE")
        .add(path, "", deleteFile)
        .add("ok.dat", "ok");
    folder.write("addon.vkt", archive.bytes());
    installArchive("addon.vkt", keys);
    // Printed as the game shows it: decoded from the add-on code page.
    std::string shown = path;
    if (const std::size_t at = shown.find('\xB9'); at != std::string::npos) {
      // Byte 0xB9 is a superscript one in Windows-1252, U+00B9, which is C2 B9 in UTF-8.
      shown.replace(at, 1, "\xC2\xB9");
    }
    const std::string write =
        "Can't extract " + shown + " from VKT because Windows reserves its name\n";
    EXPECT_EQ(keys.output(), write + write + "Can't delete " + shown +
                                 " because Windows reserves its name\n :: Extracting ok.dat\n")
        << path;
    EXPECT_EQ(keys.keysRead(), 0) << path;
    // The full listing also rules out a file made under a changed name, such as one without its
    // final dot.
    EXPECT_EQ(folder.contentTree(), (std::vector<std::string>{"addon.vkt", "data/", "ok.dat"}))
        << path;
  }
  // A file of such a name that is already there (possible on this system
  // only) is neither asked about, replaced nor deleted.
#ifndef _WIN32
  game.write("aux.dat", "kept");
  ArchiveBuilder archive;
  archive.add("aux.dat", "new").add("aux.dat", "", deleteFile);
  EXPECT_EQ(install(archive, "y"),
            "Can't extract aux.dat from VKT because Windows reserves its name\n"
            "Can't delete aux.dat because Windows reserves its name\n");
  EXPECT_EQ(game.read("aux.dat"), "kept");
#endif
  // The outside-the-game-folder check comes first.
  ScriptedConsole outside;
  game.write("b.vkt", ArchiveBuilder().add("../con", "x").bytes());
  installArchive("b.vkt", outside);
  EXPECT_EQ(outside.output(),
            "Can't extract ../con from VKT because its path is outside the game folder\n");
}

TEST_F(InstallerTest, DamagedArchivesInstallNothing) {
  game.write("keep.dat", "old");
  ArchiveBuilder archive;
  archive.description("Pack")
      .add("keep.dat", "", deleteFile)
      .add("new/a.dat", std::string(700, 'a'))
      .add("b.dat", "bbb");
  const std::string whole = archive.bytes();
  // The file exists before the listing is taken, so rewriting it in the loop does not change the
  // listing; only traces of an installation would.
  game.write("cut.vkt", "");
  const auto before = game.tree();
  // Tries every proper prefix, up to the one that lacks just the last byte of b.dat's block. Even
  // there nothing may be installed, although the entries ahead are complete.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    ScriptedConsole keys;
    game.write("cut.vkt", whole.substr(0, cut));
    installArchive("cut.vkt", keys, game);
    std::string expected;
    if (cut < 3) {
      expected = "Not a valid VKT archive file\n";
    } else {
      // The description is printed as soon as everything ahead of the table is there, before the
      // table is checked. Cuts from tableStart on therefore show Pack ahead of the damage message,
      // shorter ones only the message.
      if (cut >= archive.tableStart()) expected = "Pack\n";
      expected += "The VKT archive cut.vkt is damaged or incomplete; nothing was installed\n";
    }
    EXPECT_EQ(keys.output(), expected) << cut;
    EXPECT_EQ(game.tree(), before) << cut;
  }
  std::printf("[ figures ] truncated archives tried: %zu\n", whole.size());
  // Bytes after the data area are allowed.
  EXPECT_EQ(install(ArchiveBuilder(archive).add("z.dat", "z")).substr(0, 5), "Pack\n");
}

TEST_F(InstallerTest, NegativeSizesAndHugeCountsAreDamage) {
  ArchiveBuilder negative;
  negative.add("a.dat", "a");
  BuilderEntry bad = storedEntry("\\b.dat", "");
  // The sound entry a.dat comes first, so its absence afterwards shows that sizes are checked for
  // the whole table before anything is written.
  bad.dataSize = -1;
  negative.addEntry(bad);
  EXPECT_EQ(install(negative),
            "The VKT archive addon.vkt is damaged or incomplete; nothing was installed\n");
  EXPECT_FALSE(game.exists("a.dat"));

  // A disabled entry's size does not count.
  ScriptedConsole second;
  ArchiveBuilder disabledNegative;
  BuilderEntry off = storedEntry("\\off.dat", "", 0, 0);
  // Were this size added up, the block of a.dat would be looked for 100 bytes too early.
  off.dataSize = -100;
  disabledNegative.addEntry(off).add("a.dat", "a");
  game.write("d.vkt", disabledNegative.bytes());
  installArchive("d.vkt", second, game);
  EXPECT_EQ(second.output(), " :: Extracting a.dat\n");

  ScriptedConsole third;
  // The largest signed 32-bit count with a single entry in the file: the claimed table runs far
  // past the end, which is damage, unlike a negative count.
  game.write("huge.vkt", ArchiveBuilder().add("a.dat", "a").entryCount(2147483647).bytes());
  installArchive("huge.vkt", third, game);
  EXPECT_EQ(third.output(),
            "The VKT archive huge.vkt is damaged or incomplete; nothing was installed\n");
}

#ifdef _WIN32
TEST_F(DiskInstallerTest, ReadOnlyFilesAreLeftAndReplacedFilesKeepTheirAttributes) {
  game.write("locked.dat", "old locked");
  game.write("hidden.dat", "old hidden");
  ASSERT_TRUE(SetFileAttributesA("locked.dat", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesA("hidden.dat", FILE_ATTRIBUTE_HIDDEN));
  // The keys go in table order: y to replace locked.dat, q for the wait after its refusal, y to
  // replace hidden.dat. The read-only file is asked about first and refused only when it is to be
  // replaced.
  EXPECT_EQ(install(ArchiveBuilder()
                        .add("locked.dat", "new locked")
                        .add("hidden.dat", "new hidden")
                        .add("fresh.dat", "f"),
                    "yqy"),
            promptFor("locked.dat") +
                "Can't extract \\locked.dat from VKT because file cannot be created : \n"
                "Press any key to continue\n" +
                promptFor("hidden.dat") + " :: Extracting hidden.dat\n :: Extracting fresh.dat\n");
  EXPECT_EQ(game.read("locked.dat"), "old locked");
  EXPECT_EQ(game.read("hidden.dat"), "new hidden");
  EXPECT_EQ(GetFileAttributesA("locked.dat") & FILE_ATTRIBUTE_READONLY,
            DWORD{FILE_ATTRIBUTE_READONLY});
  EXPECT_EQ(GetFileAttributesA("hidden.dat") & FILE_ATTRIBUTE_HIDDEN, DWORD{FILE_ATTRIBUTE_HIDDEN});
  // Attributes come from the file being replaced, so a new file gets none from its neighbours.
  EXPECT_EQ(GetFileAttributesA("fresh.dat") & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_FALSE(testing::holdsTemporaryFile(game.tree()));
}
#else
TEST_F(DiskInstallerTest, ReplacedFilesKeepTheirPermissionsAndNewFilesFollowTheUmask) {
  game.write("shared.dat", "old");
  // Differs on purpose from the 0644 that a new file gets, so a replacement that did not copy the
  // mode would be noticed.
  chmod("shared.dat", 0640);
  // The umask belongs to the whole process, so it is put back right after the installation. With
  // 022, a new file asked for with 0666 ends as 0644.
  const mode_t previous = umask(022);
  install(ArchiveBuilder().add("shared.dat", "new").add("fresh.dat", "f"), "y");
  umask(previous);
  struct stat status;
  ASSERT_EQ(stat("shared.dat", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  ASSERT_EQ(stat("fresh.dat", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(game.read("shared.dat"), "new");
  EXPECT_FALSE(testing::holdsTemporaryFile(game.tree()));
}

// A replaced file stays the player's: its owner, group and extended
// attributes (user.* here; POSIX ACLs travel the same way) are kept.
TEST_F(DiskInstallerTest, ReplacedFilesKeepTheirOwnerGroupAndExtendedAttributes) {
  game.write("owned.dat", "old");
  constexpr char kAttribute[] = "user.vived-test";
  constexpr char kValue[] = "kept value";
  // The size leaves out the terminating zero, so the stored value is 10 bytes and compares equal
  // to kValue below.
  if (setxattr("owned.dat", kAttribute, kValue, sizeof kValue - 1, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes: " << std::strerror(errno);
  }
  const bool root = geteuid() == 0;
  // Only root may give a file away. Without root the owner is the test's own user, and the owner
  // and group checks below still hold but show less.
  if (root) {
    ASSERT_EQ(chown("owned.dat", 1000, 100), 0);  // another user's file
  }
  struct stat before;
  ASSERT_EQ(stat("owned.dat", &before), 0);
  EXPECT_EQ(install(ArchiveBuilder().add("owned.dat", "new"), "y"),
            promptFor("owned.dat") + " :: Extracting owned.dat\n");
  EXPECT_EQ(game.read("owned.dat"), "new");
  struct stat after;
  ASSERT_EQ(stat("owned.dat", &after), 0);
  // A changed inode number means the old file was not overwritten in place, so owner, mode and
  // attributes had to be carried over to the new one.
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took its place
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  char value[64] = {};
  const ssize_t length = getxattr("owned.dat", kAttribute, value, sizeof value);
  // getxattr gives -1 when the attribute is missing. Raised to 0 it makes an empty string, which
  // fails the comparison instead of becoming a huge length.
  EXPECT_EQ(std::string(value, static_cast<std::size_t>(std::max<ssize_t>(length, 0))), kValue);
}

// Runs body in a child process as a user without privileges when the test
// runs as root (who can read any file), and hands back what body gives. None
// when the privileges cannot be dropped.
std::optional<std::string> asUnprivilegedUser(const std::function<std::string()>& body) {
  // Without root, body runs in this very process. In the forked case its changes to memory are
  // lost with the child and only its text comes back, so body must return all that the test needs.
  if (geteuid() != 0) return body();
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    ::close(channel[0]);
    constexpr uid_t kNobody = 65534;
    // Extra groups and the group go before the user, because after setuid the process may no
    // longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const std::string result = body();
    const bool sent =
        ::write(channel[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    _exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // An incomplete text counts as none too, because the child exits with 1 when its write fell
  // short.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

// A file that exists but cannot be read is still a file that would be lost.
TEST_F(DiskInstallerTest, FilesThatCannotBeReadAreAskedAboutToo) {
  // The installation may run as another user, who has to be able to create and rename files in
  // this folder.
  chmod(game.path().c_str(), 0777);
  for (const std::string name : {"addon.vkt", "plain.dat", "secret.dat"}) {
    game.write(name, "old");
    // Hands the files to the user that the child becomes. Without root this has no effect, and the
    // files already belong to the user running the test.
    chown(name.c_str(), 65534, 65534);
  }
  // Write permission without read permission: the file is there, but opening it for reading fails.
  chmod("secret.dat", 0200);
  game.write("addon.vkt", ArchiveBuilder()
                              .add("plain.dat", "new")
                              .add("secret.dat", "new")
                              .add("secret.dat", "new", requireFile)
                              .bytes());
  const auto installWith = [](const std::string& keys) {
    // keys is copied into the inner function, because that runs after installWith has returned.
    return [keys] {
      ScriptedConsole as(keys);
      installArchive("addon.vkt", as);
      return as.output();
    };
  };
  const std::optional<std::string> never = asUnprivilegedUser(installWith("v"));
  if (!never) GTEST_SKIP() << "no user without privileges to run as";
  // The two uses of the file differ: for the question an unreadable file is there, for requireFile
  // it is not present. The v settles secret.dat without a prompt, and the third entry fails its
  // condition.
  EXPECT_EQ(*never, promptFor("plain.dat") + " :: Skipping secret.dat\n" +
                        "Can't extract secret.dat from VKT because file is not present\n");
  // Reading the content back needs read permission, which is then taken away again for the second
  // run.
  chmod("secret.dat", 0600);
  EXPECT_EQ(game.read("secret.dat"), "old");
  chmod("secret.dat", 0200);
  // The n keeps plain.dat for itself alone, so secret.dat is asked about and the first y replaces
  // it. The last y stays unused, as the requireFile entry still finds no readable file.
  EXPECT_EQ(asUnprivilegedUser(installWith("nyy")),
            promptFor("plain.dat") + promptFor("secret.dat") + " :: Extracting secret.dat\n" +
                "Can't extract secret.dat from VKT because file is not present\n");
  struct stat status;
  ASSERT_EQ(stat("secret.dat", &status), 0);
  // The replacement took over the mode of the old file, so it cannot be read either until the mode
  // is changed.
  EXPECT_EQ(status.st_mode & 07777, 0200u);
  chmod("secret.dat", 0600);
  EXPECT_EQ(game.read("secret.dat"), "new");
}
#endif

TEST_F(DiskInstallerTest, ArchiveThatShrinksWhileThePromptWaitsStopsTheInstall) {
  game.write("a.dat", "old a");
  game.write("big.dat", "old big");
  ArchiveBuilder archive;
  archive.add("a.dat", "new a").add("big.dat", std::string(100000, 'b')).add("c.dat", "c");
  // Runs when a prompt takes its key, after the archive has been opened and found complete. The
  // first 5 bytes of data are "new a", so a.dat is still whole and big.dat keeps 50000 of its
  // 100000 bytes.
  console.onKeyRead([&] {
    // Another program cuts the archive short inside big.dat's block.
    std::filesystem::resize_file("addon.vkt", archive.dataStart() + 5 + 50000);
  });
  EXPECT_EQ(install(archive, "yy"),
            promptFor("a.dat") + " :: Extracting a.dat\n" + promptFor("big.dat") +
                "Can't extract big.dat from VKT because the archive could not be read\n");
  EXPECT_EQ(game.read("a.dat"), "new a");
  EXPECT_EQ(game.read("big.dat"), "old big");
  // After a failed read the installation stops, so c.dat is not even mentioned. A failed write, by
  // contrast, lets the next entry go on.
  EXPECT_FALSE(game.exists("c.dat"));
  EXPECT_FALSE(testing::holdsTemporaryFile(game.tree()));
}

#ifndef _WIN32
TEST_F(DiskInstallerTest, WriteFailureLeavesTheTargetAndGoesOnWithTheNextBlock) {
  game.write("big.dat", "old big");
  ArchiveBuilder archive;
  archive.add("big.dat", std::string(64 * 1024, 'B')).add("small.dat", "small");
  // Written here and not through install, since the archive is larger than 4096 bytes and could
  // not be written once the limit is set.
  game.write("addon.vkt", archive.bytes());
  console.pressKeys("y");
  // A file-size limit makes every write past it fail, as a full disk would.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit previous;
  getrlimit(RLIMIT_FSIZE, &previous);
  struct rlimit limit = previous;
  // Lowers only the soft limit; the hard one stays, so the process may raise it again afterwards.
  limit.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  installArchive("addon.vkt", console);
  setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(console.output(),
            promptFor("big.dat") +
                "Can't extract big.dat from VKT because the file could not be written\n"
                " :: Extracting small.dat\n");
  EXPECT_EQ(game.read("big.dat"), "old big");
  // Its 5 bytes fit below the limit, which shows that the failure of big.dat did not end the
  // installation.
  EXPECT_EQ(game.read("small.dat"), "small");
  EXPECT_FALSE(testing::holdsTemporaryFile(game.tree()));
}
#endif

TEST(FolderHelpers, FolderExistsLooksAtTheFolderPart) {
  MemoryFileSystem game;
  game.makeFolders("data/maps");
  game.write("file.dat", "f");
  struct Case {
    const char* path;
    bool exists;
  };
  // Without a separator the whole path is tested, so "data" is found and "readme.txt" is not. With
  // one, only the part ahead of the file name counts: "data/" tests data, and "file.dat/x" fails
  // because file.dat is no folder.
  const Case cases[] = {
      {"data/x.dat", true},      {"data\\x.dat", true},
      {"data//x.dat", true},     {"data\\\\x.dat", true},
      {"data/maps/x.dat", true}, {"data/none/x.dat", false},
      {"readme.txt", false},     {"data", true},
      {"file.dat/x", false},     {"missing/x.dat", false},
      {"data/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(folderExists(game, c.path), c.exists) << c.path;
}

TEST(FolderHelpers, CreateFoldersMakesEachFolderInsideTheOneBefore) {
  MemoryFileSystem game;
  // Either separator works and a doubled one makes no empty folder. The last part is taken as a
  // file name and is not created.
  createFolders(game, "a/b\\c//d/file.dat");
  EXPECT_TRUE(game.isFolder("a/b/c/d"));
  EXPECT_FALSE(game.exists("a/b/c/d/file.dat"));
  // The closing separator leaves an empty file name, so "with" is made as a folder too.
  createFolders(game, "ends/with/");
  EXPECT_TRUE(game.isFolder("ends/with"));
  // A name that can be neither entered nor made is passed over and the walk
  // goes on from the folder above it.
  game.write("blocker", "a file");
  createFolders(game, "blocker/sub/file.dat");
  // The walk could not enter blocker, so sub was made directly in the game folder.
  EXPECT_TRUE(game.isFolder("sub"));
  EXPECT_EQ(game.read("blocker"), "a file");
}

}  // namespace
}  // namespace vived
