/*
 * Tests the parser directly with small rule tables, the name suggestions of closestName(), and
 * whole command lines through runVkt(), where exit status, standard output and standard error are
 * compared. The larger tests are tables of cases walked in a loop, with a trace or message naming
 * the failing row. Some program tests loop over commands() instead, so a command added there is
 * held to the same conventions for errors, help and usage without a new row. Expected messages are
 * spelled out here, so a change of wording must be made in both places.
 */
#include "vkt/options.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/text.h"
#include "support/game_folder.h"
#include "support/run_vkt.h"

namespace vived::vkt {
namespace {

using testing::runVkt;

// The fields are long name, short letter, takes a value, repeatable. No rule here sets
// valueAfterEquals, which is why --force=yes is expected to fail.
const std::vector<OptionRule> kRules = {
    {"output", 'o', true, false}, {"delete", 0, true, true}, {"force", 'f', false, false}};

// For a row with an error only the message is compared; its remaining fields are not looked at.
struct ParseCase {
  const char* title;
  std::vector<std::string> arguments;
  std::string error;  // empty when the arguments parse
  std::vector<std::string> operands;
  std::vector<std::string> output;
  std::vector<std::string> deletions;
  bool force = false;
};

TEST(ParseArguments, FollowsTheGnuConventions) {
  // The short and long forms share one entry under the long name, so -o a followed by --output b
  // counts as a repeat, and the message names the form used second. --del shows that a unique
  // beginning gets a suggestion but is not accepted as an abbreviation.
  const ParseCase cases[] = {
      {"long with =", {"in", "--output=a.vkt"}, "", {"in"}, {"a.vkt"}, {}},
      {"long then value", {"--output", "a.vkt", "in"}, "", {"in"}, {"a.vkt"}, {}},
      {"short then value", {"-o", "a.vkt", "in"}, "", {"in"}, {"a.vkt"}, {}},
      {"short with value attached", {"-oa.vkt", "in"}, "", {"in"}, {"a.vkt"}, {}},
      {"grouped short flag then value", {"-foa.vkt"}, "", {}, {"a.vkt"}, {}, true},
      {"value that looks like an option", {"--output", "--force"}, "", {}, {"--force"}, {}},
      {"empty value with =", {"--output="}, "", {}, {""}, {}},
      {"repeatable in order", {"--delete", "b", "x", "--delete=a"}, "", {"x"}, {}, {"b", "a"}},
      {"-- ends the options", {"--", "--force", "-o"}, "", {"--force", "-o"}, {}, {}},
      {"lone dash is an operand", {"-"}, "", {"-"}, {}, {}},
      {"unknown long", {"--colour"}, "unknown option '--colour'", {}, {}, {}},
      {"misspelt long",
       {"--outptu=a"},
       "unknown option '--outptu' (did you mean --output?)",
       {},
       {},
       {}},
      {"start of a long",
       {"--del", "a"},
       "unknown option '--del' (did you mean --delete?)",
       {},
       {},
       {}},
      {"unknown short", {"-x"}, "unknown option '-x'", {}, {}, {}},
      {"missing value", {"in", "--output"}, "option --output needs a value", {}, {}, {}},
      {"missing short value", {"-o"}, "option -o needs a value", {}, {}, {}},
      {"value for a flag", {"--force=yes"}, "option --force takes no value", {}, {}, {}},
      {"non-repeatable twice",
       {"-o", "a", "--output", "b"},
       "option --output given more than once",
       {},
       {},
       {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.title);
    const ParseResult result = parseArguments(c.arguments, kRules);
    EXPECT_EQ(result.error, c.error);
    if (!c.error.empty()) {
      EXPECT_FALSE(result.parsed.has_value());
      // An error leaves parsed unset, so the checks below would have nothing to read.
      continue;
    }
    // ASSERT rather than EXPECT, since the lines below dereference the optional.
    ASSERT_TRUE(result.parsed.has_value());
    EXPECT_EQ(result.parsed->operands, c.operands);
    // values() gives an empty vector for an option not given, so rows can leave the list empty; an
    // empty value given as --output= is a list of one empty string instead.
    EXPECT_EQ(result.parsed->values("output"), c.output);
    EXPECT_EQ(result.parsed->values("delete"), c.deletions);
    EXPECT_EQ(result.parsed->has("force"), c.force);
  }
}

struct ProgramCase {
  const char* title;
  std::vector<std::string> arguments;
  int status;
  std::string outStart;  // what standard output begins with
  std::string err;       // standard error, whole
};

TEST(VktProgram, AnswersHelpVersionAndBadUsage) {
  const std::string tryHelp = "Try 'vkt --help' for more information.\n";
  // The hint follows how far the command line was understood: 'vkt --help' while no command is
  // recognised, and the command's own help after that. Help asked for among other arguments still
  // succeeds, as with pack x --help, which lacks the -o that pack otherwise demands.
  const ProgramCase cases[] = {
      {"no command", {}, 2, "", "vkt: no command given\n" + tryHelp},
      {"unknown command", {"unpack", "x"}, 2, "", "vkt: unknown command 'unpack'\n" + tryHelp},
      {"unknown program option",
       {"--verbose"},
       2,
       "",
       "vkt: unknown option '--verbose'\n" + tryHelp},
      {"program help", {"--help"}, 0, "Usage: vkt COMMAND [OPTIONS] [ARGUMENTS]\n", ""},
      {"program help, short", {"-h"}, 0, "Usage: vkt COMMAND", ""},
      {"list help",
       {"list", "--help"},
       0,
       "Usage: vkt list FILE [--json | --names] [--code-page N]\n",
       ""},
      {"check help", {"check", "-h"}, 0, "Usage: vkt check FILE [--json] [--code-page N]\n", ""},
      {"pack help among other options",
       {"pack", "x", "--help"},
       0,
       "Usage: vkt pack FOLDER -o OUT.vkt [OPTIONS]\n",
       ""},
      {"list without a file",
       {"list"},
       2,
       "",
       "vkt list: expects one FILE\nTry 'vkt list --help' for more information.\n"},
      {"check with two files",
       {"check", "a", "b"},
       2,
       "",
       "vkt check: expects one FILE\nTry 'vkt check --help' for more information.\n"},
      {"list with an unknown option",
       {"list", "--jsn", "a"},
       2,
       "",
       "vkt list: unknown option '--jsn' (did you mean --json?)\n"
       "Try 'vkt list --help' for more information.\n"},
      {"pack without -o",
       {"pack", "folder"},
       2,
       "",
       "vkt pack: needs the archive to write: -o OUT.vkt\n"
       "Try 'vkt pack --help' for more information.\n"},
      {"pack without a folder",
       {"pack", "-o", "x.vkt"},
       2,
       "",
       "vkt pack: expects one FOLDER\nTry 'vkt pack --help' for more information.\n"},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.title);
    const testing::VktRun run = runVkt(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart);
    // An empty outStart matches the beginning of any output, so silence on standard output needs
    // its own check.
    if (c.outStart.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(ParseArguments, FindsTheOperandsAmongOptionValues) {
  const std::vector<OptionRule> rules = {{"jobs", 0, true, false}, {"json", 0, false, false}};
  // Index 1 is the value of --jobs, 3 a flag and 4 the "--" itself, which is no operand. After it
  // "-b" at 5 counts as one, leaving 2 and 5.
  EXPECT_EQ(operandPositions({"--jobs", "2", "a.vkt", "--json", "--", "-b"}, rules),
            (std::vector<std::size_t>{2, 5}));
  // An attached value takes up no argument of its own, so the operand stands at 1.
  EXPECT_EQ(operandPositions({"--jobs=2", "a.vkt"}, rules), (std::vector<std::size_t>{1}));
  // The misspelt option fails the parse, so no position is given although a.vkt follows.
  EXPECT_TRUE(operandPositions({"--jbos", "a.vkt"}, rules).empty());
}

TEST(ClosestName, SuggestsOnlyANearOrUniquelyBegunName) {
  // Two names begin with "n", so "n" suggests nothing, while "no-w" and "jo" each begin just one.
  // The empty text begins all five and gets no suggestion either. "jsn" begins none of them, as
  // "json" has an 'o' in third place, and is matched by nearness.
  const std::vector<std::string_view> names = {"json", "names", "no-wait", "jobs", "force"};
  struct Case {
    const char* typed;
    std::optional<std::string_view> meant;
  } const cases[] = {
      {"jsn", "json"},          {"jsno", "json"},    {"nmaes", "names"},  {"no-w", "no-wait"},
      {"forcee", "force"},      {"n", std::nullopt}, {"x", std::nullopt}, {"jo", "jobs"},
      {"colour", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(closestName(c.typed, names), c.meant) << c.typed;
  }
}

// One style for a wrong command line, whichever command reads it: one line
// naming the option and the one most likely meant, the hint, status 2, and
// nothing on standard output.
TEST(VktProgram, EveryCommandTellsAnUnknownOptionAlike) {
  testing::ScratchFolder notAGame;
  for (const Command& command : commands()) {
    const std::string name(command.name);
    SCOPED_TRACE(name);
    // The "1" would be a stray operand for some commands; the expected message speaks of the
    // option alone, which comes first.
    const testing::VktRun run = runVkt({name, "--jsn", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // "forget" is the one command expected to have no option near --jsn. Another command without
    // --json would have to be excepted here as well.
    const bool takesJson = name != "forget";
    const std::string meant = takesJson ? " (did you mean --json?)" : "";
    EXPECT_EQ(run.err, "vkt " + name + ": unknown option '--jsn'" + meant + "\nTry 'vkt " + name +
                           " --help' for more information.\n");
  }
  const testing::VktRun extra = runVkt({"history", "x"});
  EXPECT_EQ(extra.err,
            "vkt history: unexpected argument 'x'\nTry 'vkt history --help' for more "
            "information.\n");
}

TEST(VktProgram, EveryCommandsHelpEndsWithItsExitStatuses) {
  for (const Command& command : commands()) {
    const testing::VktRun run = runVkt({std::string(command.name), "--help"});
    EXPECT_EQ(run.status, 0) << command.name;
    // The leading newline ties the match to the start of a line, and rfind picks the last such
    // line. The search for a blank line starts one past that newline; finding one would mean that
    // another paragraph follows.
    const std::size_t exit = run.out.rfind("\nExit status: 0 ");
    EXPECT_NE(exit, std::string::npos) << command.name << "\n" << run.out;
    // The last paragraph.
    EXPECT_EQ(run.out.find("\n\n", exit + 1), std::string::npos) << command.name;
  }
}

TEST(VktProgram, UsageListsEveryCommandAndVersionIsTheProjects) {
  const testing::VktRun help = runVkt({"--help"});
  for (const Command& command : commands()) {
    // The newline and two spaces before the name and the space after it match a whole name in the
    // indented list, not a mention in running text or the start of a longer name.
    EXPECT_NE(help.out.find("\n  " + std::string(command.name) + " "), std::string::npos)
        << command.name;
  }
  // The option must work both for the program and after a command, with the same form of answer.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, {"list", "--version"}, {"pack", "--version"}}) {
    const testing::VktRun run = runVkt(arguments);
    EXPECT_EQ(run.status, 0);
    // regex_match covers the whole output, so anything besides the one line, with its two or three
    // numbers, fails.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("vkt [0-9]+\\.[0-9]+(\\.[0-9]+)?\n")))
        << run.out;
  }
}

}  // namespace
}  // namespace vived::vkt
