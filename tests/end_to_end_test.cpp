// Runs the built program on a pseudo-terminal in a scratch game folder and
// drives it with real key presses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <concepts>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_builder.h"
#include "pty_session.h"
#include "support/game_folder.h"
#include "support/installs.h"
#include "support/zip_maker.h"

namespace vived::testing {
namespace {

// The build must define VIVED_PROGRAM as a string literal, because it initialises a character
// array here.
constexpr char kProgram[] = VIVED_PROGRAM;

// What the program prints, word for word.
constexpr std::string_view kBannerStart = "VIVED Version 1.3 ";
constexpr char kNotInGameFolder[] =
    "The VKT or ZIP file must be placed in the Tarnholm folder to extract it\n";
constexpr char kPressToExit[] = "Press any key to exit\n";
constexpr char kAskForName[] = "Please enter the VKT or ZIP file name containing a VKT file\n";
constexpr char kCompletion[] = "=========== VKT Extraction complete press a key ==========\n";
// The width leaves out the line end, so the credit text that endsWithCompletion accepts is 59
// characters long.
constexpr std::size_t kCreditWidth = 58;
constexpr std::size_t kCreditFrame = 8;

// The folder keeps its trailing slash, and the expected reports show it directly before the typed
// name: addons/ and pack.vkt give addons/pack.vkt.
constexpr char kSettings[] = "[vived]\r\nDir=addons/\r\n";

// The game file most tests replace, and its two versions.
constexpr char kLakeMap[] = "data/maps/lake.dat";
// Both versions have the same length, so only their bytes tell which one is in place.
constexpr char kOldMap[] = "the old lake map\n";
constexpr char kNewMap[] = "the new lake map\n";

// Keys as a terminal sends them.
constexpr char kEnter[] = "\r";
// This single byte also begins the arrow and function keys below, so the program has to tell a
// lone Escape from the start of a longer key.
constexpr char kEscape[] = "\x1b";
constexpr char kUp[] = "\x1b[A";
// In application cursor mode the arrow keys start with ESC O instead of ESC [, the same start as
// F1 has here.
constexpr char kUpApplicationMode[] = "\x1bOA";
constexpr char kF1[] = "\x1bOP";
constexpr char kF7[] = "\x1b[18~";
// The terminal sends 127 for this key, while FinalKeyTest expects the program to report 8.
constexpr char kBackspace[] = "\x7f";
constexpr char kCtrlC[] = "\x03";

// Without the line end that the answer brings.
std::string replacePrompt(const std::string& path) {
  // Inside vived, testing:: means vived::testing, which is why the names of GoogleTest are written
  // with a leading ::. The line end has to go because it is not on the terminal until a key has
  // answered, so a wait for the full line before the key press would fail.
  std::string prompt = testing::replacePromptFor(path);
  prompt.pop_back();
  return prompt;
}

// Gives the report line for one file put in place. Tests join these lines in archive order to
// build the expected transcript.
std::string installed(const std::string& path) {
  return " :: Extracting " + path + "\n";
}

// --- Running the program -------------------------------------------------------

::testing::AssertionResult failureWithOutput(const PtySession& session, const std::string& what) {
  // Adds the whole transcript, since a failed wait says little without what the program printed
  // instead.
  return ::testing::AssertionFailure() << what << "; the output so far:\n" << session.output();
}

::testing::AssertionResult showed(PtySession& session, const std::string& text) {
  if (session.waitForText(text)) return ::testing::AssertionSuccess();
  return failureWithOutput(session, "never printed \"" + text + "\"");
}

// Presses a key once the program waits for one, so that the key is neither
// echoed nor taken as part of a line.
::testing::AssertionResult pressed(PtySession& session, std::string_view key) {
  // In line mode the terminal would hold the key back until a line end came. The key may be
  // several bytes, or several keys typed ahead, and goes out in one call.
  if (!session.waitForKeyMode()) return failureWithOutput(session, "never waited for a key");
  if (!session.type(key)) return failureWithOutput(session, "could not type the key");
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult exitedWith(PtySession& session, int code) {
  // An empty status means that the program was still running when the wait gave up, which is
  // reported apart from a wrong status.
  const std::optional<int> status = session.waitForExit();
  if (!status) return failureWithOutput(session, "did not end");
  // WEXITSTATUS has a meaning only after WIFEXITED holds, so the order matters. A program killed
  // by a signal fails here whatever code is expected: to pass with 130 it must itself exit with
  // 130, not die of SIGINT.
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != code) {
    return failureWithOutput(
        session, describeWaitStatus(*status) + " instead of exit status " + std::to_string(code));
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult terminalIsBackToLines(const PtySession& session) {
  // The mode is read from the session's terminal, which can still be asked after the program has
  // ended. Call this after exitedWith, or the program may not have restored the mode yet.
  const std::optional<TerminalMode> mode = session.terminalMode();
  if (!mode) return ::testing::AssertionFailure() << "the terminal mode cannot be read";
  if (mode->canonical && mode->echo) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the terminal was left with canonical=" << mode->canonical << " echo=" << mode->echo;
}

// --- Reading the transcript ------------------------------------------------------

// Checks the version banner line and gives what follows it.
std::string afterBanner(const std::string& output) {
  // This is an EXPECT because the ASSERT macros return without a value and cannot be used in a
  // function that gives a string. A wrong banner is recorded and the rest is still compared.
  EXPECT_EQ(output.substr(0, kBannerStart.size()), kBannerStart) << output;
  const std::size_t end = output.find('\n');
  // Output without any line end gives an empty string, so a caller's comparison with the expected
  // text then fails as well.
  return end == std::string::npos ? std::string() : output.substr(end + 1);
}

// A completed run ends with the completion banner and the credit line: 58
// characters framed by eight '=' on each side. Nothing may follow it, not
// even the echo of the final key.
::testing::AssertionResult endsWithCompletion(const std::string& transcript,
                                              const std::string& before) {
  const std::string expectedStart = before + kCompletion;
  // A transcript shorter than the expected start gives a shorter substr and so differs. Past this
  // check the transcript is at least that long, which the substr for the credit line needs.
  if (transcript.substr(0, expectedStart.size()) != expectedStart) {
    return ::testing::AssertionFailure() << "the transcript\n"
                                         << transcript << "\ndoes not start with\n"
                                         << expectedStart;
  }
  const std::string credit = transcript.substr(expectedStart.size());
  const std::string frame(kCreditFrame, '=');
  // The size is tested first, so the later indexes are valid. In the 59 characters, 0 to 7 and 50
  // to 57 must be '=', 8 and 49 must be something else, and 58 must be the line end. The tests at
  // 8 and 49 refuse a frame longer than eight.
  const bool framed = credit.size() == kCreditWidth + 1 && credit.back() == '\n' &&
                      credit.substr(0, kCreditFrame) == frame && credit[kCreditFrame] != '=' &&
                      credit.substr(kCreditWidth - kCreditFrame, kCreditFrame) == frame &&
                      credit[kCreditWidth - kCreditFrame - 1] != '=';
  if (framed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not a lone framed credit line: \"" << credit << "\"";
}

// --- Making add-ons ------------------------------------------------------------------

std::string lakeArchive() {
  // The archive holds the lake map alone, so a run with it asks at most one replace question, and
  // only where that map already exists.
  return ArchiveBuilder().add(kLakeMap, kNewMap).bytes();
}

// Every table row has a name, which names its test and shows in messages.
template <typename Case>
concept NamedCase = requires(const Case& row) {
  { row.name } -> std::convertible_to<const char*>;
};

// GoogleTest appends this name to the test's name, as in
// EndToEnd/AnswerTest.OneKeyPressAnswersWithoutEcho/LetterN. Names must therefore be unique within
// a suite and hold only letters, digits and underscores.
template <NamedCase Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the row types. Without it, a failure would show a row as raw bytes.
template <NamedCase Case>
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

// --- The harness itself ----------------------------------------------------------------

// Without this, a program that leaves the terminal in single-key mode could
// pass the checks of the mode afterwards unnoticed.
TEST(PtySessionTest, SeesTheModeAProgramLeavesBehind) {
  // The shell's stty changes the pseudo-terminal that is its standard input, then the shell exits
  // without putting the mode back.
  PtySession session("/bin/sh", {.arguments = {"-c", "stty -icanon -echo"}});
  ASSERT_TRUE(session.started());
  // The end of the shell is awaited first, so that stty has surely done its work before the mode
  // is read.
  ASSERT_TRUE(exitedWith(session, 0));
  const std::optional<TerminalMode> mode = session.terminalMode();
  ASSERT_TRUE(mode);
  EXPECT_FALSE(mode->canonical);
  EXPECT_FALSE(mode->echo);
}

// --- Refusals ----------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  // Paths relative to the game folder, removed before the program starts. An empty list leaves the
  // folder recognisable as the game's.
  std::vector<std::string> missingMarkers;
  // The text of inf/app.ini; without a value the test writes no such file.
  std::optional<std::string> settings;
  std::optional<std::string> typed;  // the name typed at the prompt
  // The full message with its line end. The test itself adds the line that asks for a key.
  std::string message;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Each row spoils one condition, runs the program without arguments and compares everything after
// the banner. A row without a typed name expects the refusal before the name prompt, so a prompt
// printed there would fail the comparison.
TEST_P(RefusalTest, SaysWhyWaitsForAKeyAndExitsWithOne) {
  const RefusalCase& refusal = GetParam();
  // The folder is declared before the session in these tests, so it is destroyed after it.
  GameFolder folder;
  for (const std::string& marker : refusal.missingMarkers) {
    std::filesystem::remove(folder.path() / marker);
  }
  if (refusal.settings) folder.write("inf/app.ini", *refusal.settings);
  // The file exists, so the refusal of pack.txt must come from its extension and not from a failed
  // search.
  folder.write("pack.txt", "notes\n");
  // This is a valid archive under a name without an extension: the refusal must rest on the name,
  // whatever the content.
  folder.write("pack", lakeArchive());

  PtySession session(kProgram, {});
  ASSERT_TRUE(session.started());
  std::string expected;
  if (refusal.typed) {
    ASSERT_TRUE(showed(session, kAskForName));
    // The name is typed while the terminal is still in line mode, so it needs Enter and is echoed.
    ASSERT_TRUE(session.type(*refusal.typed + kEnter));
    expected = kAskForName + *refusal.typed + "\n";  // the terminal echoes the line
  }
  ASSERT_TRUE(pressed(session, "x"));
  // The status is 1 whatever key was pressed; if the key became the status, as after a completed
  // run, 'x' would give 120.
  EXPECT_TRUE(exitedWith(session, 1));
  EXPECT_EQ(afterBanner(session.output()), expected + refusal.message + kPressToExit);
  EXPECT_TRUE(terminalIsBackToLines(session));
}

// These are the files by which the rows below make the folder stop counting as the game's: all
// three at once, or a single one of them.
const std::vector<std::string> kAllMarkers = {"tarnholm.exe", "ijl15.dll", "data/tarnid.dat"};

// The last row shows that the message names the path after the settings folder was put in front:
// missing.zip is reported as addons/missing.zip.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, RefusalTest,
    ::testing::Values(
        RefusalCase{"EmptyFolder", kAllMarkers, {}, {}, kNotInGameFolder},
        RefusalCase{"NoGameProgram", {"tarnholm.exe"}, {}, {}, kNotInGameFolder},
        RefusalCase{"NoGameIdFile", {"data/tarnid.dat"}, {}, {}, kNotInGameFolder},
        RefusalCase{
            "TextFileName", {}, {}, "pack.txt", "Error : pack.txt is not a VKT or ZIP file\n"},
        RefusalCase{
            "NameWithoutExtension", {}, {}, "pack", "Error : pack is not a VKT or ZIP file\n"},
        RefusalCase{"MissingVkt",
                    {},
                    {},
                    "missing.vkt",
                    "Error : Cannot find the specified file : missing.vkt\n"},
        RefusalCase{"MissingZipUnderSettingsFolder",
                    {},
                    kSettings,
                    "missing.zip",
                    "Error : Cannot find the specified file : addons/missing.zip\n"}),
    caseName<RefusalCase>);

// --- Usage and version -------------------------------------------------------------------

// Answered outside the game folder too, at once: the program ends by itself
// without ever waiting for a key.
TEST(UsageTest, HelpAndVersionAloneEndWithoutAKey) {
  const struct {
    const char* argument;
    // Only the beginning of the output is compared, so the text that follows may change freely.
    std::string start;
  } cases[] = {{"--help", "Usage: vived [ARCHIVE.vkt]\n"}, {"--version", "vived 1.3\n"}};
  for (const auto& c : cases) {
    // A folder without the game's files: the answer must not depend on the check that RefusalTest
    // covers.
    ScratchFolder notTheGame;
    PtySession session(kProgram, {.arguments = {c.argument}});
    ASSERT_TRUE(session.started());
    EXPECT_TRUE(exitedWith(session, 0)) << c.argument;
    // Comparing from the first byte also shows that no version banner is printed ahead of the
    // answer.
    EXPECT_EQ(session.output().substr(0, c.start.size()), c.start);
    EXPECT_TRUE(terminalIsBackToLines(session));
  }
}

// --- Completed runs ------------------------------------------------------------------------

struct NamingCase {
  const char* name;
  // Either this or typed gives the name: with an argument the program is expected not to ask, so
  // the report follows the banner directly.
  std::vector<std::string> arguments;
  std::optional<std::string> typed;
  std::optional<std::string> settings;
  // Relative to the game folder and including the settings folder, whereas typed holds only what
  // the player enters.
  std::string archivePath;
  bool zipped;         // the archive travels as pack.vkt inside a ZIP at archivePath
  std::string report;  // what comes between the name prompt and the completion banner
};

class NamingTest : public ::testing::TestWithParam<NamingCase> {};

// The lake map does not exist beforehand, so no replace question comes up and the first key the
// program waits for is the final one. That is why the test can press it without waiting for the
// completion banner.
TEST_P(NamingTest, InstallsTheNamedAddOn) {
  const NamingCase& naming = GetParam();
  GameFolder folder;
  if (naming.settings) folder.write("inf/app.ini", *naming.settings);
  if (naming.zipped) {
    // The member is called pack.vkt in the ZIP, and the check at the end of the test expects no
    // file of that name to be left in the game folder.
    ASSERT_TRUE(testing::writeZip((folder.path() / naming.archivePath).string(),
                                  {{"pack.vkt", lakeArchive()}}));
  } else {
    folder.write(naming.archivePath, lakeArchive());
  }

  PtySession session(kProgram, {.arguments = naming.arguments});
  ASSERT_TRUE(session.started());
  std::string expected;
  if (naming.typed) {
    ASSERT_TRUE(showed(session, kAskForName));
    ASSERT_TRUE(session.type(*naming.typed + kEnter));
    expected = kAskForName + *naming.typed + "\n";
  }
  ASSERT_TRUE(pressed(session, "q"));
  EXPECT_TRUE(exitedWith(session, 'q'));
  EXPECT_TRUE(endsWithCompletion(afterBanner(session.output()), expected + naming.report));
  EXPECT_EQ(folder.read(kLakeMap), kNewMap);
  // True for the two rows that put pack.vkt itself in the game folder. It is false under addons/,
  // where the archive lies elsewhere, and false for the ZIP, whose unzipped member must not stay
  // behind.
  EXPECT_EQ(folder.exists("pack.vkt"), !naming.zipped && naming.archivePath == "pack.vkt");
  EXPECT_FALSE(holdsTemporaryFile(folder.tree()));
}

// The ZIP row expects the unzipping lines in place of the "Extracting pack.vkt" line, followed by
// the same line for the installed map.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, NamingTest,
    ::testing::Values(NamingCase{"ArgumentName",
                                 {"pack.vkt"},
                                 {},
                                 {},
                                 "pack.vkt",
                                 false,
                                 "Extracting pack.vkt\n" + installed(kLakeMap)},
                      NamingCase{"TypedName",
                                 {},
                                 "pack.vkt",
                                 {},
                                 "pack.vkt",
                                 false,
                                 "Extracting pack.vkt\n" + installed(kLakeMap)},
                      NamingCase{"TypedNameUnderSettingsFolder",
                                 {},
                                 "pack.vkt",
                                 kSettings,
                                 "addons/pack.vkt",
                                 false,
                                 "Extracting addons/pack.vkt\n" + installed(kLakeMap)},
                      NamingCase{
                          "TypedZipName",
                          {},
                          "pack.zip",
                          {},
                          "pack.zip",
                          true,
                          "Unzipping pack.zip\nUnzipping -> pack.vkt\n extracting: pack.vkt\n" +
                              installed(kLakeMap)}),
    caseName<NamingCase>);

struct FinalKeyCase {
  const char* name;
  // The bytes the terminal sends, which may be more than one for a single key.
  std::string key;
  // The operating system passes on only the low eight bits, so values run from 0 to 255.
  int exitStatus;
};

class FinalKeyTest : public ::testing::TestWithParam<FinalKeyCase> {};

TEST_P(FinalKeyTest, TheKeyIsTheExitStatus) {
  const FinalKeyCase& finalKey = GetParam();
  GameFolder folder;
  folder.write("pack.vkt", lakeArchive());

  PtySession session(kProgram, {.arguments = {"pack.vkt"}});
  ASSERT_TRUE(session.started());
  // Waiting for the banner makes sure that the key pressed next is the final one.
  ASSERT_TRUE(showed(session, kCompletion));
  ASSERT_TRUE(pressed(session, finalKey.key));
  EXPECT_TRUE(exitedWith(session, finalKey.exitStatus));
  EXPECT_TRUE(endsWithCompletion(afterBanner(session.output()),
                                 "Extracting pack.vkt\n" + installed(kLakeMap)));
  EXPECT_TRUE(terminalIsBackToLines(session));
}

// Several codes differ from the bytes sent: Backspace sends 127 and gives 8. Up and F1 both start
// with byte 27, as Escape does, yet give 224 and 0. Enter gives 13, the carriage return itself,
// not the line feed that a terminal makes of it in line mode.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, FinalKeyTest,
    ::testing::Values(FinalKeyCase{"Enter", kEnter, 13}, FinalKeyCase{"Escape", kEscape, 27},
                      FinalKeyCase{"LetterQ", "q", 113}, FinalKeyCase{"Backspace", kBackspace, 8},
                      FinalKeyCase{"Up", kUp, 224}, FinalKeyCase{"F1", kF1, 0}),
    caseName<FinalKeyCase>);

// --- The replace prompt ---------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  std::string key;
  // Whether the new map must be in place afterwards; otherwise the old bytes must be intact and no
  // line for an installed file may appear.
  bool replaces;
};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// A key without a character answers with its first code; its second code is
// dropped, so the final key is still awaited.
TEST_P(AnswerTest, OneKeyPressAnswersWithoutEcho) {
  const AnswerCase& answer = GetParam();
  GameFolder folder;
  // The existing map is what makes the program ask.
  folder.write(kLakeMap, kOldMap);
  folder.write("pack.vkt", lakeArchive());

  PtySession session(kProgram, {.arguments = {"pack.vkt"}});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(showed(session, replacePrompt(kLakeMap)));
  ASSERT_TRUE(pressed(session, answer.key));
  // The program waits for a key at the question and again at the end, so key mode alone does not
  // tell the two apart. The banner does.
  ASSERT_TRUE(showed(session, kCompletion));
  ASSERT_TRUE(pressed(session, "q"));
  // This also shows that the answer was used up whole: if a byte or second code of it were left
  // over, that would become the final key and the status would not be 'q'.
  EXPECT_TRUE(exitedWith(session, 'q'));
  // The line after the prompt holds nothing but its end: the key is not echoed.
  EXPECT_TRUE(endsWithCompletion(afterBanner(session.output()),
                                 "Extracting pack.vkt\n" + replacePrompt(kLakeMap) + "\n" +
                                     (answer.replaces ? installed(kLakeMap) : "")));
  EXPECT_EQ(folder.read(kLakeMap), answer.replaces ? kNewMap : kOldMap);
  EXPECT_FALSE(holdsTemporaryFile(folder.tree()));
}

// Of these keys only n keeps the old file; Escape and keys without a character replace it. The
// UTF-8 rows send two, three and four bytes for one key press.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, AnswerTest,
    ::testing::Values(AnswerCase{"LetterN", "n", false}, AnswerCase{"LetterY", "y", true},
                      AnswerCase{"Enter", kEnter, true}, AnswerCase{"Escape", kEscape, true},
                      AnswerCase{"Up", kUp, true},
                      AnswerCase{"UpApplicationMode", kUpApplicationMode, true},
                      AnswerCase{"F1", kF1, true}, AnswerCase{"F7", kF7, true},
                      AnswerCase{"EAcuteInUtf8", "\xC3\xA9", true},
                      AnswerCase{"EuroSignInUtf8", "\xE2\x82\xAC", true},
                      AnswerCase{"EmojiInUtf8", "\xF0\x9F\x98\x80", true}),
    caseName<AnswerCase>);

// Each key press answers one prompt, however many bytes it sends, and keys
// typed ahead are answers of their own.
TEST(KeyPressTest, EachKeyAnswersOnePrompt) {
  GameFolder folder;
  ArchiveBuilder archive;
  for (const char* name : {"a", "b", "c", "d"}) {
    folder.write(std::string("data/") + name + ".dat", "old\n");
    // The order of adding is the order of the questions that the test waits for: a, b, c, d.
    archive.add(std::string("data/") + name + ".dat", "new\n");
  }
  folder.write("pack.vkt", archive.bytes());

  PtySession session(kProgram, {.arguments = {"pack.vkt"}});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(showed(session, replacePrompt("data/a.dat")));
  ASSERT_TRUE(pressed(session, kF7));  // 0 then 65 ('A'): only the 0 answers
  ASSERT_TRUE(showed(session, replacePrompt("data/b.dat")));
  // Three bytes for one character. If they counted as three keys, the questions for c and d would
  // be answered yes, and their files would not keep the old text.
  ASSERT_TRUE(pressed(session, "\xE2\x82\xAC"));
  ASSERT_TRUE(showed(session, replacePrompt("data/c.dat")));
  // Both bytes go out while only the question for c is known to be shown. The second n must be
  // kept for d instead of being thrown away when the next question appears.
  ASSERT_TRUE(pressed(session, "nn"));  // typed ahead: c and d
  ASSERT_TRUE(showed(session, kCompletion));
  ASSERT_TRUE(pressed(session, kEnter));
  // Status 13 is Enter, so no n was left over to serve as the final key; that would have given
  // 110.
  EXPECT_TRUE(exitedWith(session, 13));
  EXPECT_EQ(folder.read("data/a.dat"), "new\n");
  EXPECT_EQ(folder.read("data/b.dat"), "new\n");
  EXPECT_EQ(folder.read("data/c.dat"), "old\n");
  EXPECT_EQ(folder.read("data/d.dat"), "old\n");
}

struct CharacterKeyCase {
  const char* name;
  // A null pointer means that no settings file is written, which leaves the default code page in
  // force.
  const char* settings;  // inf/app.ini, or none
  std::string key;       // as a UTF-8 terminal sends it
  int exitStatus;
};

class CharacterKeyTest : public ::testing::TestWithParam<CharacterKeyCase> {};

// A character's code is its byte in the add-on code page (Windows-1252 unless
// the settings name another), else the first byte that the terminal sent.
TEST_P(CharacterKeyTest, TheFinalKeyGivesTheCharacterCode) {
  const CharacterKeyCase& key = GetParam();
  GameFolder folder;
  if (key.settings != nullptr) folder.write("inf/app.ini", key.settings);
  // An archive without files asks no replace question, so the key under test is the only one the
  // run needs.
  folder.write("pack.vkt", ArchiveBuilder().bytes());

  PtySession session(kProgram, {.arguments = {"pack.vkt"}});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(showed(session, kCompletion));
  ASSERT_TRUE(pressed(session, key.key));
  EXPECT_TRUE(exitedWith(session, key.exitStatus));
}

// C3 A9 is U+00E9, byte E9 in Windows-1252. C5 91 has no place there, so its first byte C5 counts,
// while code page 1250 holds the character at F5. With 65001, which is UTF-8, the character has no
// single byte, so C3 is given. A lone E9 is no complete UTF-8 character and must come through as
// itself, without an endless wait for more bytes.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CharacterKeyTest,
    ::testing::Values(
        CharacterKeyCase{"EAcute", nullptr, "\xC3\xA9", 0xE9},
        CharacterKeyCase{"EuroSign", nullptr, "\xE2\x82\xAC", 0x80},
        CharacterKeyCase{"SharpS", nullptr, "\xC3\x9F", 0xDF},
        CharacterKeyCase{"NotInTheCodePage", nullptr, "\xC5\x91", 0xC5},  // o double acute
        CharacterKeyCase{"CentralEuropean", "[vived]\r\nCodePage=1250\r\n", "\xC5\x91", 0xF5},
        CharacterKeyCase{"Cyrillic", "[vived]\r\nCodePage=1251\r\n", "\xD0\x96", 0xC6},
        CharacterKeyCase{"Utf8CodePage", "[vived]\r\nCodePage=65001\r\n", "\xC3\xA9", 0xC3},
        CharacterKeyCase{"LoneHighByte", nullptr, "\xE9", 0xE9}),
    caseName<CharacterKeyCase>);

struct StandingAnswerCase {
  const char* name;
  std::string key;
  // Applies to both files of the archive, the one asked about and the one covered by the standing
  // answer.
  bool replaces;
};

class StandingAnswerTest : public ::testing::TestWithParam<StandingAnswerCase> {};

// Both files exist beforehand, so the second would bring its own question if the answer did not
// stand. The transcript is compared whole, so such a question would fail the test.
TEST_P(StandingAnswerTest, OneAnswerCoversTheRestOfTheArchive) {
  const StandingAnswerCase& answer = GetParam();
  GameFolder folder;
  folder.write("data/a.dat", "old a\n");
  folder.write("data/b.dat", "old b\n");
  folder.write("pack.vkt",
               ArchiveBuilder().add("data/a.dat", "new a\n").add("data/b.dat", "new b\n").bytes());

  PtySession session(kProgram, {.arguments = {"pack.vkt"}});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(showed(session, replacePrompt("data/a.dat")));
  ASSERT_TRUE(pressed(session, answer.key));
  ASSERT_TRUE(showed(session, kCompletion));
  ASSERT_TRUE(pressed(session, kEnter));
  EXPECT_TRUE(exitedWith(session, 13));
  // With v, only b gets a skipping line: a was declined at its own question, whose line is already
  // in the transcript.
  const std::string after = answer.replaces ? installed("data/a.dat") + installed("data/b.dat")
                                            : " :: Skipping data/b.dat\n";
  EXPECT_TRUE(
      endsWithCompletion(afterBanner(session.output()),
                         "Extracting pack.vkt\n" + replacePrompt("data/a.dat") + "\n" + after));
  EXPECT_EQ(folder.read("data/a.dat"), answer.replaces ? "new a\n" : "old a\n");
  EXPECT_EQ(folder.read("data/b.dat"), answer.replaces ? "new b\n" : "old b\n");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, StandingAnswerTest,
                         ::testing::Values(StandingAnswerCase{"Always", "a", true},
                                           StandingAnswerCase{"Never", "v", false}),
                         caseName<StandingAnswerCase>);

// --- Interruption -------------------------------------------------------------------------

struct InterruptionCase {
  const char* name;
  // When present, this is typed and no signal is sent; signalNumber is then not used.
  std::optional<std::string> key;  // typed at the prompt
  int signalNumber;                // sent when no key is typed
  // By the shell's convention 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM
  // (15), 129 for SIGHUP (1).
  int exitStatus;
};

class InterruptionTest : public ::testing::TestWithParam<InterruptionCase> {};

TEST_P(InterruptionTest, EndsAtOnceAndRestoresTheTerminal) {
  const InterruptionCase& interruption = GetParam();
  GameFolder folder;
  folder.write(kLakeMap, kOldMap);
  // The order puts one file before the question and one after it: the first must stay installed,
  // the lake map must keep its old bytes, and the last must not be created.
  folder.write("pack.vkt", ArchiveBuilder()
                               .add("data/first.dat", "first\n")
                               .add(kLakeMap, kNewMap)
                               .add("data/last.dat", "last\n")
                               .bytes());

  PtySession session(kProgram, {.arguments = {"pack.vkt"}});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(showed(session, replacePrompt(kLakeMap)));
  // The interruption has to arrive while the terminal is in single-key mode, or the later check
  // that the mode was restored would prove nothing.
  ASSERT_TRUE(session.waitForKeyMode()) << session.output();
  if (interruption.key) {
    ASSERT_TRUE(session.type(*interruption.key));
  } else {
    ASSERT_TRUE(session.sendSignal(interruption.signalNumber));
  }
  EXPECT_TRUE(exitedWith(session, interruption.exitStatus));
  // The transcript stops right after the question, without a line end, an echoed key or a
  // completion banner.
  EXPECT_EQ(afterBanner(session.output()),
            "Extracting pack.vkt\n" + installed("data/first.dat") + replacePrompt(kLakeMap));
  EXPECT_TRUE(terminalIsBackToLines(session));
  EXPECT_EQ(folder.read("data/first.dat"), "first\n");
  EXPECT_EQ(folder.read(kLakeMap), kOldMap);
  EXPECT_FALSE(folder.exists("data/last.dat"));
  EXPECT_FALSE(holdsTemporaryFile(folder.tree()));
}

// The statuses are exit codes that the program returns itself, since exitedWith refuses a program
// that a signal killed.
INSTANTIATE_TEST_SUITE_P(EndToEnd, InterruptionTest,
                         ::testing::Values(InterruptionCase{"CtrlC", kCtrlC, 0, 130},
                                           InterruptionCase{"Terminate", {}, SIGTERM, 143},
                                           InterruptionCase{"HangUp", {}, SIGHUP, 129}),
                         caseName<InterruptionCase>);

// Uses the same rows as InterruptionTest, but interrupts while an archive from inside a ZIP is
// being installed.
class MemberInterruptionTest : public ::testing::TestWithParam<InterruptionCase> {};

// The copy of a member being installed is the program's own file, never
// under the member's name: an interruption removes it, as it removes any
// file partly written, and a file of the member's name is never touched.
TEST_P(MemberInterruptionTest, RemovesTheMembersCopy) {
  const InterruptionCase& interruption = GetParam();
  GameFolder folder;
  folder.write(kLakeMap, kOldMap);
  // The player's file carries the member's name on purpose. Unzipping the member under its own
  // name would overwrite it.
  folder.write("pack.vkt", "the player's own pack.vkt");
  // The relative name works because the scratch game folder is the working folder; the file is
  // expected in its tree at the end.
  ASSERT_TRUE(writeZip("bundle.zip", {{"pack.vkt", lakeArchive()}}));

  PtySession session(kProgram, {.arguments = {}});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(showed(session, kAskForName));
  ASSERT_TRUE(session.type("bundle.zip\r"));
  ASSERT_TRUE(showed(session, replacePrompt(kLakeMap)));
  ASSERT_TRUE(session.waitForKeyMode()) << session.output();
  // Checked while the question is open, so the file must be untouched during the installation and
  // not merely put back afterwards.
  EXPECT_EQ(folder.read("pack.vkt"), "the player's own pack.vkt");
  if (interruption.key) {
    ASSERT_TRUE(session.type(*interruption.key));
  } else {
    ASSERT_TRUE(session.sendSignal(interruption.signalNumber));
  }
  EXPECT_TRUE(exitedWith(session, interruption.exitStatus));
  EXPECT_TRUE(terminalIsBackToLines(session));
  EXPECT_EQ(folder.read(kLakeMap), kOldMap);
  EXPECT_EQ(folder.read("pack.vkt"), "the player's own pack.vkt");
  // The exact list shows that neither the member's copy nor a partly written file remains, under
  // whatever name.
  EXPECT_EQ(folder.contentTree(), (std::vector<std::string>{"bundle.zip", "data/", "data/maps/",
                                                            "data/maps/lake.dat", "pack.vkt"}));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, MemberInterruptionTest,
                         ::testing::Values(InterruptionCase{"CtrlC", kCtrlC, 0, 130},
                                           InterruptionCase{"Terminate", {}, SIGTERM, 143},
                                           InterruptionCase{"HangUp", {}, SIGHUP, 129}),
                         caseName<InterruptionCase>);

// --- Stopping and going on ----------------------------------------------------------------

// The one child of pid, or none.
std::optional<pid_t> onlyChildOf(pid_t pid) {
  // Linux lists here the children started by the process's main thread. Only the first number is
  // read, so the result is the right one only while the shell has a single child.
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  long child = 0;
  // Reading fails both when the file cannot be opened and when it is empty; either way the caller
  // gets no process.
  if (children >> child) return static_cast<pid_t>(child);
  return std::nullopt;
}

// Ctrl-Z in a shell with job control: the terminal goes back to the shell,
// and after fg the prompt takes one key again, not a line.
TEST(StopTest, AfterFgThePromptTakesOneKeyAgain) {
  GameFolder folder;
  folder.write(kLakeMap, kOldMap);
  folder.write("pack.vkt", lakeArchive());
  // An interactive shell has job control, and the other options keep personal settings out.
  // Without line editing, the shell's own prompt leaves the terminal in line mode, so key mode can
  // be taken as a sign that the program is waiting.
  PtySession shell("/bin/bash", {.arguments = {"--norc", "--noprofile", "--noediting", "-i"}});
  ASSERT_TRUE(shell.started());
  // The fixed prompt gives the test a text to wait for once the program has ended.
  ASSERT_TRUE(shell.type("PS1='ready> '; " + std::string(kProgram) + " pack.vkt\r"));
  ASSERT_TRUE(showed(shell, replacePrompt(kLakeMap)));
  ASSERT_TRUE(shell.waitForKeyMode()) << shell.output();
  const std::optional<pid_t> program = onlyChildOf(shell.pid());
  ASSERT_TRUE(program.has_value());
  // Remembering the length lets the next wait look only at what is printed after the stop.
  const std::size_t beforeStop = shell.output().size();
  // The signal goes straight to the program's process, so the test does not depend on how the
  // terminal treats a Ctrl-Z byte.
  ASSERT_EQ(kill(*program, SIGTSTP), 0);
  ASSERT_TRUE(shell.waitForText("Stopped", beforeStop)) << shell.output();
  ASSERT_TRUE(shell.type("fg\r"));
  // The program has to set single-key mode again after fg; the n that follows is sent without
  // Enter and would otherwise wait in the line buffer.
  ASSERT_TRUE(shell.waitForKeyMode()) << shell.output();
  ASSERT_TRUE(shell.type("n"));
  ASSERT_TRUE(showed(shell, kCompletion));
  // The prompt text is already in the output, from the echoed PS1 command and the shell's earlier
  // prompts, so the wait must start from here.
  const std::size_t beforeEnd = shell.output().size();
  ASSERT_TRUE(pressed(shell, "q"));
  ASSERT_TRUE(shell.waitForText("ready> ", beforeEnd)) << shell.output();
  // The shell ends with the status of its last command, so checking the shell's exit checks the
  // program's final key.
  ASSERT_TRUE(shell.type("exit $?\r"));
  EXPECT_TRUE(exitedWith(shell, 'q'));
  EXPECT_EQ(folder.read(kLakeMap), kOldMap);
}

// --- Standard input that is not the terminal --------------------------------------------

TEST(PipedInputTest, NameComesFromThePipeAndKeysFromTheTerminal) {
  GameFolder folder;
  folder.write(kLakeMap, kOldMap);
  folder.write("pack.vkt", lakeArchive());

  // The pipe is the program's standard input, while the session's typing still goes to the
  // terminal. The name and the keys thus arrive by different ways.
  PtySession session(kProgram, {.pipedInput = "pack.vkt\n"});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(showed(session, replacePrompt(kLakeMap)));
  // The terminal goes into single-key mode although standard input is the pipe.
  ASSERT_TRUE(pressed(session, "n"));
  ASSERT_TRUE(showed(session, kCompletion));
  ASSERT_TRUE(pressed(session, "q"));
  EXPECT_TRUE(exitedWith(session, 'q'));
  // Nothing typed on the terminal, so nothing echoed after the name prompt.
  EXPECT_TRUE(endsWithCompletion(
      afterBanner(session.output()),
      std::string(kAskForName) + "Extracting pack.vkt\n" + replacePrompt(kLakeMap) + "\n"));
  EXPECT_EQ(folder.read(kLakeMap), kOldMap);
  EXPECT_TRUE(terminalIsBackToLines(session));
}

TEST(PipedInputTest, LineEndsOfTheTypedName) {
  struct Case {
    // The exact bytes sent through the pipe; the empty string stands for input that ends at once.
    std::string piped;
    std::string report;  // after the name prompt
  };
  // A line ends at a line feed or at the end of input, and a carriage return is dropped only
  // directly before a line feed. So "pack.vkt\r\n" gives pack.vkt, while "pack.vkt\r" keeps its
  // last character and is refused. A second line is not used as a name.
  const Case cases[] = {
      {"pack.vkt\r\n", "Extracting pack.vkt\n"},
      {"pack.vkt", "Extracting pack.vkt\n"},  // a last line without a line end
      {"pack.vkt\nother.vkt\n", "Extracting pack.vkt\n"},
      {"", "Error :  is not a VKT or ZIP file\nPress any key to exit\n"},
      {"pack.vkt\r", "Error : pack.vkt\r is not a VKT or ZIP file\nPress any key to exit\n"},
  };
  for (const Case& c : cases) {
    GameFolder folder;
    folder.write("pack.vkt", ArchiveBuilder().add("x.dat", "x").bytes());
    PtySession session(kProgram, {.arguments = {}, .pipedInput = c.piped});
    ASSERT_TRUE(session.started());
    // Accepted and refused names both lead to a wait for a key, so one sequence serves all rows.
    ASSERT_TRUE(session.waitForKeyMode()) << c.piped;
    ASSERT_TRUE(session.type("q"));
    // The status is not compared because it differs between rows: the key after a completed run, 1
    // after a refusal.
    ASSERT_TRUE(session.waitForExit().has_value());
    const std::string transcript = afterBanner(session.output());
    // Only the prompt and the first report lines are compared. For an accepted name the lines for
    // x.dat and the completion follow, and other tests check that part of a run.
    EXPECT_EQ(transcript.substr(0, std::string(kAskForName).size() + c.report.size()),
              kAskForName + c.report)
        << c.piped;
  }
}

}  // namespace
}  // namespace vived::testing
