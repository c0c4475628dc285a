// The command-line conventions of vkt: GNU-style long options
// ("--name=value" or "--name value"), short options ("-o value", "-ovalue"),
// "--" ending the options, and operands anywhere among the options.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vived::vkt {

struct OptionRule {
  std::string_view name;  // the long name, without "--"
  char shortName = 0;     // 0 when there is none
  bool takesValue = false;
  bool repeatable = false;
  // Alone a flag, with "--name=VALUE" a value (undo's --force=PATH); an
  // empty value is refused. Only when takesValue is false.
  bool valueAfterEquals = false;
};

struct ParsedArguments {
  // Each option given, by long name, with its values in the order given (an
  // option without a value has one empty value per use).
  std::map<std::string, std::vector<std::string>, std::less<>> options;
  std::vector<std::string> operands;

  bool has(std::string_view name) const { return options.find(name) != options.end(); }
  // The last value of the option, or none when it was not given.
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
};

struct ParseResult {
  std::optional<ParsedArguments> parsed;
  std::string error;        // what is wrong with the arguments, when not parsed
  std::size_t wrongAt = 0;  // then, the argument the error was found in
};

// Parses the arguments after the subcommand's name. "--help" (-h) is always
// known, and "--version" unless versionKnown is false.
ParseResult parseArguments(const std::vector<std::string>& arguments,
                           const std::vector<OptionRule>& rules, bool versionKnown = true);

// Where the operands stand among the arguments, found as parseArguments
// finds them (an option's separate value is no operand); none when the
// arguments do not parse.
std::vector<std::size_t> operandPositions(const std::vector<std::string>& arguments,
                                          const std::vector<OptionRule>& rules);

}  // namespace vived::vkt
