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
  std::string error;  // what is wrong with the arguments, when not parsed
};

// Parses the arguments after the subcommand's name. "--help" (-h) and
// "--version" are always known.
ParseResult parseArguments(const std::vector<std::string>& arguments,
                           const std::vector<OptionRule>& rules);

// Where the operands stand among the arguments, found as parseArguments
// finds them (an option's separate value is no operand); none when the
// arguments do not parse.
std::vector<std::size_t> operandPositions(const std::vector<std::string>& arguments,
                                          const std::vector<OptionRule>& rules);

}  // namespace vived::vkt
