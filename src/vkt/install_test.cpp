// vkt install in a scratch game folder: each answer policy, the texts byte
// for byte, the exit statuses and the files left behind.
#include "vkt/install.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "archive/archive_builder.h"
#include "archive/format.h"
#include "journal/views.h"
#include "platform/game_folder.h"
#include "platform/platform.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/run_vkt.h"
#include "support/scripted_console.h"
#include "support/zip_maker.h"

namespace vived::vkt {
namespace {

// The system's own words for a missing file and for a folder opened as a
// file.
#ifdef _WIN32
#define VKT_TEST_NOT_FOUND "File not found."
#define VKT_TEST_IS_A_FOLDER "Access denied."
#else
// A macro rather than a constant, so that the NotFound case can join it to the string literals on
// either side of it.
#define VKT_TEST_NOT_FOUND "No such file or directory"
#define VKT_TEST_IS_A_FOLDER "Is a directory"
#endif

using testing::GameFolder;
using testing::replacePromptFor;
using testing::ScriptedConsole;

// What one run gave. The status starts at -1, which no case expects, so a status that was never
// set cannot pass for a result.
struct InstallRun {
  int status = -1;
  std::string out;
  std::string err;
  int keysRead = 0;
};

// Runs the command inside the test process, with texts caught in strings and each character of
// keys serving as one key press. The paths are relative, so the caller's scratch folder has to
// exist before this is called. The scripted console passes for a terminal here, which lets the
// default policy, ask, get past its terminal check.
InstallRun install(const std::vector<std::string>& arguments, const std::string& keys = "") {
  std::ostringstream out;
  std::ostringstream err;
  ScriptedConsole console(keys);
  InstallRun run;
  run.status = runInstallWith(arguments, out, err, console);
  run.out = out.str();
  run.err = err.str();
  run.keysRead = console.keysRead();
  return run;
}

// One answer policy, given by options, by key presses or by both, with what it should print and
// leave behind.
struct PolicyCase {
  const char* name;
  std::vector<std::string> options;
  std::string keys;
  std::string out;  // after "Extracting addon.vkt\n"
  int status;
  std::string a, b;  // the two existing files afterwards
};

// Runs every policy on the same archive and the same two existing files, so the cases differ only
// in how the question is answered.
class InstallPolicies : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(InstallPolicies, AnswerTheReplaceQuestion) {
  const PolicyCase& c = GetParam();
  GameFolder game;
  game.write("a.txt", "old a");
  game.write("b.txt", "old b");
  // Two entries meet existing files and so raise the question; c.txt is new and has to be written
  // under every policy, even after earlier entries were kept.
  ASSERT_TRUE(ArchiveBuilder()
                  .add("a.txt", "new a")
                  .add("b.txt", "new b")
                  .add("c.txt", "new c")
                  .writeTo("addon.vkt"));
  std::vector<std::string> arguments = {"addon.vkt"};
  // The options follow the file name here, so these cases also need the parser to take options
  // after the operand.
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const InstallRun run = install(arguments, c.keys);
  EXPECT_EQ(run.out, "Extracting addon.vkt\n" + c.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, c.status);
  // An exact count: it fails both when a question is left out and when a key is awaited that the
  // case did not script. Under "A" or "v", one key has to settle both files.
  EXPECT_EQ(run.keysRead, static_cast<int>(c.keys.size()));
  EXPECT_EQ(game.read("a.txt"), c.a);
  EXPECT_EQ(game.read("b.txt"), c.b);
  EXPECT_EQ(game.read("c.txt"), "new c");
}

// Keeping any file gives status 1, replacing them all gives 0. A file refused by a key press gets
// no "Skipping" line: after "v" at a.txt, only b.txt has one. With --replace=never no question
// comes first, and PolicyReporter::skipped turns declined into neverReplace, so a.txt gets the
// line as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallPolicies,
    ::testing::Values(
        PolicyCase{"AskNoThenYes",
                   {},
                   "ny",
                   replacePromptFor("a.txt") + replacePromptFor("b.txt") +
                       " :: Extracting b.txt\n :: Extracting c.txt\n",
                   1,
                   "old a",
                   "new b"},
        PolicyCase{"AskAlways",
                   {"--replace=ask"},
                   "A",
                   replacePromptFor("a.txt") +
                       " :: Extracting a.txt\n :: Extracting b.txt\n :: Extracting c.txt\n",
                   0,
                   "new a",
                   "new b"},
        PolicyCase{"AskNever",
                   {"--replace", "ask"},
                   "v",
                   replacePromptFor("a.txt") + " :: Skipping b.txt\n :: Extracting c.txt\n",
                   1,
                   "old a",
                   "old b"},
        PolicyCase{"Always",
                   {"--replace=always"},
                   "",
                   " :: Extracting a.txt\n :: Extracting b.txt\n :: Extracting c.txt\n",
                   0,
                   "new a",
                   "new b"},
        PolicyCase{"Never",
                   {"--replace=never"},
                   "",
                   " :: Skipping a.txt\n :: Skipping b.txt\n :: Extracting c.txt\n",
                   1,
                   "old a",
                   "old b"}),
    [](const ::testing::TestParamInfo<PolicyCase>& param) {
      // googletest puts this in the test's name, so it has to be unique in the suite and made of
      // letters, digits and underscores only.
      return std::string(param.param.name);
    });

// Each case: the archive's entries and what install prints and gives.
struct OutcomeCase {
  const char* name;
  // Kept as a builder, so the table holds no files and each test writes its archive into its own
  // game folder.
  ArchiveBuilder archive;
  std::vector<std::string> options;
  std::string keys;
  std::string out;
  int status;
};

class InstallOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// old.txt is there to be deleted, and the folder maps is there to stand in the way of an entry
// that wants a file of that name.
TEST_P(InstallOutcomes, GiveTheExitStatus) {
  const OutcomeCase& c = GetParam();
  GameFolder game;
  game.write("old.txt", "old");
  game.makeFolder("maps");
  ASSERT_TRUE(c.archive.writeTo("addon.vkt"));
  std::vector<std::string> arguments = {"addon.vkt"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const InstallRun run = install(arguments, c.keys);
  EXPECT_EQ(run.out, "Extracting addon.vkt\n" + c.out);
  EXPECT_EQ(run.status, c.status);
  // This tells the two CannotCreate cases apart: asking reads one key to acknowledge the failure,
  // a standing policy reads none.
  EXPECT_EQ(run.keysRead, static_cast<int>(c.keys.size()));
}

// Deleting never.txt, which does not exist, counts as done, so that case ends 0. An entry that is
// refused or cannot be written makes the status 1. Damage makes it 2: the last archive holds one
// entry but claims five, and not even that one is installed. It needs no key although the policy
// is ask, since no entry is reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallOutcomes,
    ::testing::Values(
        OutcomeCase{"DeletingIsDone",
                    ArchiveBuilder()
                        .description("Tidy")
                        .add("old.txt", "", deleteFile)
                        .add("never.txt", "", deleteFile),
                    {},
                    "",
                    "Tidy\nDeleting -> old.txt\nDeleting -> never.txt\n",
                    0},
        OutcomeCase{"AMissingFolderKeeps",
                    ArchiveBuilder().add("none/a.txt", "a", requireFolder),
                    {},
                    "",
                    "Can't extract none/a.txt from VKT because folder is not present\n",
                    1},
        OutcomeCase{"OutsideIsRefused",
                    ArchiveBuilder().add("../a.txt", "a"),
                    {},
                    "",
                    "Can't extract ../a.txt from VKT because its path is outside the game "
                    "folder\n",
                    1},
        OutcomeCase{"CannotCreateWaitsForAKeyWhenAsking",
                    ArchiveBuilder().add("maps", "a"),
                    {},
                    "x",
                    "Can't extract \\maps from VKT because file cannot be created : \n"
                    "Press any key to continue\n",
                    1},
        OutcomeCase{"CannotCreateDoesNotWaitUnderAPolicy",
                    ArchiveBuilder().add("maps", "a"),
                    {"--replace=never"},
                    "",
                    "Can't extract \\maps from VKT because file cannot be created : \n",
                    1},
        OutcomeCase{"DamagedInstallsNothing",
                    ArchiveBuilder().add("a.txt", "a").entryCount(5),
                    {},
                    "",
                    "The VKT archive addon.vkt is damaged or incomplete; nothing was installed\n",
                    2}),
    [](const ::testing::TestParamInfo<OutcomeCase>& param) {
      return std::string(param.param.name);
    });

// The member goes through the game folder: it is unzipped there as lake.vkt, without its pack/
// folder, then installed and removed. The readme is no archive and is passed over.
TEST(Install, AContainerIsReadInMemory) {
  GameFolder game;
  ASSERT_TRUE(testing::ZipMaker()
                  .add("pack/lake.vkt", ArchiveBuilder().add("maps/lake.dat", "lake").bytes())
                  .add("readme.txt", "read me")
                  .writeTo("pack.zip"));
  const InstallRun run = install({"pack.zip", "--replace=always"});
  EXPECT_EQ(run.out,
            "Unzipping pack.zip\n"
            "Unzipping -> lake.vkt\n"
            " extracting: lake.vkt\n"
            " :: Extracting maps/lake.dat\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(game.read("maps/lake.dat"), "lake");
  // Neither lake.vkt nor readme.txt may be left here; pack.zip itself stays.
  EXPECT_EQ(game.contentTree(),
            (std::vector<std::string>{"data/", "maps/", "maps/lake.dat", "pack.zip"}));
}

// A scratch folder has none of the game's files. That is checked before the archive is looked at
// and before the first text is printed, hence the empty output.
TEST(Install, OutsideAGameFolderNothingIsDone) {
  testing::ScratchFolder folder;
  ASSERT_TRUE(ArchiveBuilder().add("a.txt", "a").writeTo("addon.vkt"));
  const InstallRun run = install({"addon.vkt", "--replace=always"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "vkt install: not a game folder (no tarnholm.exe here); run it in the game folder or "
            "give -C FOLDER\n");
  EXPECT_FALSE(folder.exists("a.txt"));
}

// A command line that has to fail before any installing starts, with the whole of its error text.
struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string err;
};

class InstallErrors : public ::testing::TestWithParam<ErrorCase> {};

// text.vkt exists but is neither kind of file, so it serves both the case about its content and
// the case where the policy is refused before the file is opened.
TEST_P(InstallErrors, AreStatusTwoOnStandardError) {
  GameFolder game;
  game.write("text.vkt", "plain text");
  const InstallRun run = install(GetParam().arguments);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().err);
}

// Bad usage ends with the "Try" hint, while a problem with the file itself does not. The policy is
// judged before the file, so BadPolicy never gets to say that text.vkt is not recognised.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallErrors,
    ::testing::Values(
        ErrorCase{"NotFound",
                  {"gone.vkt"},
                  "vkt install: cannot open gone.vkt: " VKT_TEST_NOT_FOUND "\n"},
        ErrorCase{"NotRecognised",
                  {"text.vkt"},
                  "vkt install: text.vkt is neither a VKT archive nor a ZIP container\n"},
        ErrorCase{"BadPolicy",
                  {"text.vkt", "--replace=sometimes"},
                  "vkt install: --replace takes ask, always or never, not 'sometimes'\n"
                  "Try 'vkt install --help' for more information.\n"},
        ErrorCase{"NoFile",
                  {"--replace=never"},
                  "vkt install: expects one FILE\nTry 'vkt install "
                  "--help' for more information.\n"}),
    [](const ::testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// The refusal has to come before the file system is opened, so the tree is compared after each
// attempt.
TEST(Install, AskingWithoutATerminalIsABadUsageBeforeAnythingIsWritten) {
  GameFolder game;
  game.write("a.txt", "old a");
  game.write("addon.vkt", ArchiveBuilder().add("a.txt", "new a").add("b.txt", "b").bytes());
  const std::vector<std::string> before = game.tree();
  // Asking is the default, so leaving the option out has to be refused just as --replace=ask is.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"addon.vkt"}, {"--replace=ask", "addon.vkt"}}) {
    std::ostringstream out;
    std::ostringstream err;
    // Four yes keys lie ready: if the command read them instead of refusing, a.txt would be
    // replaced and the tree would gain b.txt.
    ScriptedConsole piped("yyyy");
    piped.notATerminal();
    EXPECT_EQ(runInstallWith(arguments, out, err, piped), 2);
    EXPECT_EQ(err.str(),
              "vkt install: --replace=ask needs a terminal to ask on; give "
              "--replace=always|never\nTry 'vkt install --help' for more information.\n");
    EXPECT_EQ(game.tree(), before);
  }
  // The same console without a terminal is accepted once the policy needs no answer. The status is
  // 1 because a.txt is kept, while b.txt is still written.
  std::ostringstream out;
  std::ostringstream err;
  ScriptedConsole piped;
  piped.notATerminal();
  EXPECT_EQ(runInstallWith({"--replace=never", "addon.vkt"}, out, err, piped), 1) << err.str();
  EXPECT_EQ(game.read("b.txt"), "b");
}

TEST(Install, QuietPrintsNothingAndCannotAsk) {
  GameFolder game;
  game.write("a.txt", "old");
  game.write("addon.vkt", ArchiveBuilder().add("a.txt", "new").add("b.txt", "b").bytes());
  InstallRun run = install({"-q", "--replace=never", "addon.vkt"});
  // With nothing printed, the status alone tells that a.txt was kept.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(game.read("b.txt"), "b");
  EXPECT_EQ(game.read("a.txt"), "old");
  // No policy is given, so it is ask. The scripted console counts as a terminal, so the refusal
  // comes from the check on quiet and not from the one before it.
  run = install({"--quiet", "addon.vkt"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "vkt install: --quiet and --json cannot ask; give --replace=always|never\n"
            "Try 'vkt install --help' for more information.\n");
}

// The entries cover five different outcomes: a deletion, a replacement, a new file, a missing
// required folder and a path that leaves the game folder.
TEST(Install, JsonTellsEachEntrysOutcome) {
  GameFolder game;
  game.write("a.txt", "old");
  game.write("gone.txt", "x");
  game.write("addon.vkt", ArchiveBuilder()
                              .add("gone.txt", "", deleteFile)
                              .add("a.txt", "new")
                              .add("caf\xE9/b.txt", "b")
                              .add("none/c.txt", "c", requireFolder)
                              .add("../up.txt", "u")
                              .bytes());
  const InstallRun run = install({"--json", "--replace=always", "addon.vkt"});
  // The last two entries were not installed, which makes the status 1 although the other three
  // succeeded.
  EXPECT_EQ(run.status, 1) << run.err;
  // --json also silences the usual texts, so this one line is the whole output. Entries come in
  // table order, and paths are in UTF-8: the archive's single byte E9 is told as C3 A9.
  EXPECT_EQ(run.out,
            "{\"file\":\"addon.vkt\",\"entries\":[{\"path\":\"gone.txt\",\"outcome\":\"deleted\"},"
            "{\"path\":\"a.txt\",\"outcome\":\"replaced\"},"
            "{\"path\":\"caf\xC3\xA9/b.txt\",\"outcome\":\"created\"},"
            "{\"path\":\"none/c.txt\",\"outcome\":\"kept-folder-missing\"},"
            "{\"path\":\"../up.txt\",\"outcome\":\"outside\"}]}\n");
  EXPECT_EQ(game.read("a.txt"), "new");
}

TEST(Install, AnEntryIntoVivedsOwnFolderIsKeptWithStatusOne) {
  GameFolder game;
  game.write("addon.vkt", ArchiveBuilder().add(".vived/x", "x").bytes());
  const InstallRun run = install({"--replace=always", "addon.vkt"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // The path of the entry is checked and not the folder, since .vived may be there for the
  // journal.
  EXPECT_FALSE(game.exists(".vived/x"));
}

#ifndef _WIN32
// A lock that is a link or a folder would keep no other program out: the
// install ends with status 2 before it changes anything.
TEST(Install, AWriterLockThatIsNoPlainFileIsRefused) {
  GameFolder game;
  game.write("outside.txt", "outside");
  game.write("addon.vkt", ArchiveBuilder().add("b.txt", "new b").bytes());
  game.write("b.txt", "old b");
  // The empty string stands for a real folder in the lock's place; the others are link targets,
  // read from inside .vived: a plain file, a device, a name that does not exist and a folder.
  for (const char* target : {"", "../outside.txt", "/dev/null", "nowhere", "../data"}) {
    // Each round starts without the previous lock. remove_all deletes a link itself and not what
    // it points to, so outside.txt and data outlive the rounds.
    std::filesystem::remove_all(".vived");
    std::filesystem::create_directories(".vived");
    std::filesystem::create_directories("data");
    if (*target == '\0') {
      std::filesystem::create_directory(".vived/lock");
    } else {
      std::filesystem::create_symlink(target, ".vived/lock");
    }
    // With --no-wait, a lock mistaken for one held by another program would end the run instead of
    // stalling the test.
    const InstallRun run = install({"--replace=always", "--no-wait", "addon.vkt"});
    EXPECT_EQ(run.status, 2) << target << run.out << run.err;
    EXPECT_EQ(run.err, "vkt install: .vived/lock is a link or not a file\n") << target;
    EXPECT_EQ(game.read("b.txt"), "old b") << target;
    // The lock is taken before anything is recorded, so a refused lock must leave no journal.
    EXPECT_FALSE(game.exists(".vived/journal.db")) << target;
  }
  // Opening the lock through the link must not have emptied or changed the file behind it.
  EXPECT_EQ(game.read("outside.txt"), "outside");
}
#endif

#ifndef _WIN32
// An add-on larger than the room left on the disk is refused before any of
// it is written, with status 1; one that fits installs.
TEST(Install, AnAddOnThatDoesNotFitOnTheDiskIsRefusedBeforeWriting) {
  GameFolder outer;
  const std::string point = (outer.path() / "small").string();
  std::filesystem::create_directories(point);
  // The user is checked first, so mount is tried only as root. It can still fail there, in a
  // container for instance, and then the test is skipped too.
  if (geteuid() != 0 ||
      std::system(("mount -t tmpfs -o size=256k tmpfs " + point + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  // A mount in use cannot be unmounted, so the destructor first leaves it. Being declared after
  // outer, this object is destroyed before it, so the mount is gone when the game folder is
  // cleaned up. It also runs when an expectation fails or the test returns early.
  struct Unmount {
    std::filesystem::path home;
    std::string point;
    ~Unmount() {
      std::filesystem::current_path(home);
      std::system(("umount " + point).c_str());
    }
  } unmount{outer.path(), point};
  // Three files of 102400 bytes need 307200, more than the 262144 of the mount, though each would
  // fit alone. 102400 is 25 blocks of 4096, so rounding up to such blocks adds nothing to the
  // figure expected below. The archives lie outside the mount and take none of its room.
  outer.write("big.vkt", ArchiveBuilder()
                             .add("a.dat", std::string(100 * 1024, 'a'))
                             .add("b.dat", std::string(100 * 1024, 'b'))
                             .add("c.dat", std::string(100 * 1024, 'c'))
                             .bytes());
  outer.write("small.vkt", ArchiveBuilder().add("a.dat", std::string(10 * 1024, 'a')).bytes());
  // The room is measured for the working folder, so the test has to stand inside the mount.
  std::filesystem::current_path(point);
  // These make the mount a game folder. They are written after mounting, because the mount hides
  // whatever the folder held before.
  for (const char* marker : {"tarnholm.exe", "ijl15.dll", "data/tarnid.dat"}) {
    outer.write(std::string("small/") + marker, "marker");
  }
  const InstallRun big = install({"--replace=always", "../big.vkt"});
  EXPECT_EQ(big.status, 1) << big.out << big.err;
  EXPECT_NE(big.err.find("vkt install: not enough room on the disk: the add-on needs 307200 bytes"),
            std::string::npos)
      << big.err;
  // The check comes before the "Extracting" line, so a refused add-on prints nothing here.
  EXPECT_EQ(big.out, "");
  EXPECT_FALSE(outer.exists("small/a.dat"));
  // 10240 bytes take three blocks of 4096, 12288 bytes, which fits.
  const InstallRun small = install({"--replace=always", "../small.vkt"});
  EXPECT_EQ(small.status, 0) << small.out << small.err;
  EXPECT_TRUE(outer.exists("small/a.dat"));
}
#endif

// Makes the file at path one that the system will not delete, or says why
// it cannot: read-only on Windows; elsewhere a folder whose names cannot be
// removed (immutable for root, whom permissions do not stop).
std::optional<std::string> protect(const std::string& folder, const std::string& path) {
#ifdef _WIN32
  (void)folder;
  if (SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) return std::nullopt;
  return "cannot make the file read-only";
#else
  (void)path;
  // On POSIX systems deleting a file takes write permission on its folder, not on the file, so the
  // folder is what gets protected.
  if (geteuid() != 0) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    return std::nullopt;
  }
  // chattr may be absent or the file system may not support the flag; the reason returned then
  // makes the caller skip.
  if (std::system(("chattr +i " + folder + " 2>/dev/null").c_str()) == 0) return std::nullopt;
  return "root without chattr";
#endif
}

// Undoes protect by the same choice of platform and user. Without it the scratch folder could not
// be removed afterwards.
void unprotect(const std::string& folder, const std::string& path) {
#ifdef _WIN32
  (void)folder;
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  (void)path;
  if (geteuid() == 0) {
    EXPECT_EQ(std::system(("chattr -i " + folder).c_str()), 0);
  } else {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
#endif
}

// vived's "Deleting -> " line stands alone, as vived prints it; vkt install
// says on standard error that the file stayed, and ends 1.
TEST(Install, AFileThatIsNotDeletedIsToldOnStandardError) {
  GameFolder game;
  game.write("addon.vkt", ArchiveBuilder().add("ro/kept.txt", "", deleteFile).bytes());
  game.write("ro/kept.txt", "kept");
  // An empty result means the file is protected; a text is the reason to skip.
  if (auto why = protect("ro", "ro/kept.txt")) GTEST_SKIP() << *why;
  const InstallRun run = install({"--replace=always", "addon.vkt"});
  // Done before the checks, so that the folder can be cleaned up whatever they find.
  unprotect("ro", "ro/kept.txt");
  EXPECT_EQ(run.out, "Extracting addon.vkt\nDeleting -> ro/kept.txt\n");
  // PolicyReporter notes in deleting() that the file is present, and so can tell a refused
  // deletion from a file that was never there, which would give no error.
  EXPECT_EQ(run.err, "vkt install: ro/kept.txt was not deleted: it is read-only or held open\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(game.read("ro/kept.txt"), "kept");
}

// A device name counts in either letter case, with an extension, and after the member's folder is
// dropped: pack/AUX.vkt is refused as AUX.vkt.
TEST(Install, ContainerMembersNamedAsDevicesAreNotInstalled) {
  GameFolder game;
  testing::ZipMaker zip;
  for (const char* device : {"con.vkt", "pack/AUX.vkt", "lpt1.VKT"}) {
    zip.add(device, ArchiveBuilder().add(std::string(device) + ".txt", "x").bytes());
  }
  ASSERT_TRUE(zip.writeTo("pack.zip"));
  const InstallRun run = install({"pack.zip", "--replace=always"});
  // Each member is tried in turn, so one refused name does not stop the next.
  EXPECT_EQ(run.out,
            "Unzipping pack.zip\n"
            "Unzipping -> con.vkt\nerror opening con.vkt\n"
            "Unzipping -> AUX.vkt\nerror opening AUX.vkt\n"
            "Unzipping -> lpt1.VKT\nerror opening lpt1.VKT\n");
  // Status 1 and not 2: the container is not treated as damaged.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(game.contentTree(), (std::vector<std::string>{"data/", "pack.zip"}));
}

#ifndef _WIN32
TEST(Install, DashCActsOnAnotherGameFolderAndNeverChangesTheWorkingFolder) {
  GameFolder game;
  game.write("sub/addon.vkt", ArchiveBuilder().add("a.txt", "new a").bytes());
  const std::string working = *platform::currentFolder();
  // Makes sub the game folder in use for as long as this object lives, while the working folder of
  // the process stays where it was.
  const platform::FolderInUse inSub(platform::gameFolderInUse().enter("sub"));
  ASSERT_EQ(platform::gameFolderInUse().fullName(), working + "/sub");
  // "-C .." leads from sub back to the game folder, yet addon.vkt still means the one in sub, the
  // only one there is.
  testing::VktRun run = testing::runVkt({"plan", "-C", "..", "addon.vkt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // the game folder, not sub
  EXPECT_NE(run.out.find("create             a.txt (5 bytes)\n"), std::string::npos) << run.out;
  run = testing::runVkt({"install", "--replace", "always", "--directory=..", "addon.vkt"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(game.read("a.txt"), "new a");
  // The journal belongs to the folder that -C names, not to the one the command was started from.
  EXPECT_FALSE(std::filesystem::exists("sub/.vived"));
  // The folder may also be joined to the letter, besides the separate and --directory= forms used
  // above.
  EXPECT_EQ(testing::runVkt({"history", "-C.."}).status, 0);
  run = testing::runVkt({"verify", "-C", "nowhere"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vkt verify: cannot enter nowhere: No such file or directory\n");
  // -C a -C b goes to b from a, as a change of working folder would.
  run = testing::runVkt({"history", "-C", "..", "-C", "sub"});
  // The path goes up and then back into sub, which has none of the game's files.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("not a game folder"), std::string::npos) << run.err;
  // Both are as they were before the runs, including those that failed: -C holds for one command
  // only.
  EXPECT_EQ(*platform::currentFolder(), working);
  EXPECT_EQ(platform::gameFolderInUse().fullName(), working + "/sub");
}
#endif

}  // namespace
}  // namespace vived::vkt

namespace vived::vkt {
namespace {

// Each installation records the bytes of the file it came from, a container
// too (not its member), and is found by them under another name.
TEST(InstallRecordsTheAddOn, ByTheBytesOfTheFileGiven) {
  GameFolder game;
  ASSERT_TRUE(testing::ZipMaker()
                  .add("lake.vkt", ArchiveBuilder().add("maps/lake.dat", "lake").bytes())
                  .writeTo("pack.zip"));
  ASSERT_TRUE(ArchiveBuilder().add("hill.dat", "hill").writeTo("hill.vkt"));
  // The order matters: the container becomes installation 1 and the archive installation 2, as
  // expected below.
  ASSERT_EQ(install({"pack.zip", "--replace=always"}).status, 0);
  ASSERT_EQ(install({"hill.vkt", "--replace=always"}).status, 0);

  // Hashing the files again gives the checksum and size that the records are looked up by.
  const auto zip = journal::hashAddOnFile("pack.zip");
  const auto vkt = journal::hashAddOnFile("hill.vkt");
  ASSERT_TRUE(zip && vkt);
  std::string problem;
  const auto installed = journal::installedAddOns(problem);
  ASSERT_TRUE(installed) << problem;
  // The name differs from the recorded one on purpose, so only checksum and size can match. Had
  // the member's bytes been recorded instead of the container's, pack.zip would not be found.
  EXPECT_EQ(installed->madeFrom({"renamed.zip", zip->crc, zip->size}),
            std::vector<std::int64_t>{1});
  EXPECT_EQ(installed->madeFrom({"renamed.vkt", vkt->crc, vkt->size}),
            std::vector<std::int64_t>{2});
}

}  // namespace
}  // namespace vived::vkt
