/*
 * Turns a list of argument strings into option values keyed by long name plus a list of operands,
 * or into one error message and the index of the argument it arose from. A Parser walks the
 * arguments once from left to right; its long and short branches each look up a rule and hand over
 * to store(), which may take the following argument as the value by moving next_ on. The first
 * error ends the walk. operandPositions() runs the same parser, so it tells an option's separate
 * value from an operand just as parsing does.
 */
#include "vkt/options.h"

#include <algorithm>

#include "common/text.h"
#include "vkt/messages.h"

namespace vived::vkt {
namespace {

namespace msg = messages;

// Repeatable, so that asking for help twice is not refused as an option given twice.
const OptionRule kHelp{"help", 'h', false, true};
const OptionRule kVersion{"version", 0, false, true};

// Matches whole names only; a shortened name is an error, though it may earn a suggestion. The
// built-in rules come before the caller's. The result may point into rules, which has to outlive
// it.
const OptionRule* findLong(std::string_view name, const std::vector<OptionRule>& rules,
                           bool versionKnown) {
  if (name == kHelp.name) return &kHelp;
  if (versionKnown && name == kVersion.name) return &kVersion;
  const auto found = std::find_if(rules.begin(), rules.end(),
                                  [name](const OptionRule& rule) { return rule.name == name; });
  return found == rules.end() ? nullptr : &*found;
}

const OptionRule* findShort(char name, const std::vector<OptionRule>& rules) {
  if (name == kHelp.shortName) return &kHelp;
  const auto found = std::find_if(rules.begin(), rules.end(), [name](const OptionRule& rule) {
    return rule.shortName == name;
  });
  return found == rules.end() ? nullptr : &*found;
}

// Serves one run: run() does not clear operandPositions_. It keeps references to the arguments and
// rules, so both must outlive it.
class Parser {
 public:
  Parser(const std::vector<std::string>& arguments, const std::vector<OptionRule>& rules,
         bool versionKnown)
      : arguments_(arguments), rules_(rules), versionKnown_(versionKnown) {}

  ParseResult run() {
    ParseResult result;
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (next_ = 0; next_ < arguments_.size();) {
      // Kept because store() may move next_ past a separate value. For -o a --output b the second
      // use fails with next_ at 4, while wrongAt is 2, the place of --output.
      const std::size_t at = next_;
      const std::string& argument = arguments_[next_++];
      std::string error;
      // An empty argument is an operand too, and the size test keeps argument[1] below within the
      // text.
      if (optionsEnded || argument == "-" || argument.size() < 2 || argument[0] != '-') {
        parsed.operands.push_back(argument);
        operandPositions_.push_back(next_ - 1);
      } else if (argument == "--") {
        optionsEnded = true;
      } else if (argument[1] == '-') {
        error = takeLong(std::string_view(argument).substr(2), parsed);
      } else {
        error = takeShort(std::string_view(argument).substr(1), parsed);
      }
      if (!error.empty()) {
        result.error = error;
        result.wrongAt = at;
        return result;
      }
    }
    result.parsed = std::move(parsed);
    return result;
  }

  const std::vector<std::size_t>& operandPositions() const { return operandPositions_; }

 private:
  std::string takeLong(std::string_view text, ParsedArguments& parsed) {
    // Only the first '=' splits, so --output=a=b gives the value "a=b". Without one, equals is
    // npos and the name is the whole text.
    const std::size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const OptionRule* rule = findLong(name, rules_, versionKnown_);
    if (rule == nullptr) return unknownLong(name);
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      const std::string shown = "--" + escapeControlBytes(name);
      if (!rule->takesValue && !rule->valueAfterEquals) {
        return formatText(msg::kTakesNoValue, shown.c_str());
      }
      // Only valueAfterEquals rules refuse an empty value here; for a takesValue rule, --output=
      // stores an empty string.
      if (rule->valueAfterEquals && equals + 1 == text.size()) {
        return formatText(msg::kNeedsValue, shown.c_str());
      }
      value = std::string(text.substr(equals + 1));
    }
    return store(*rule, "--" + std::string(name), value, parsed);
  }

  std::string takeShort(std::string_view text, ParsedArguments& parsed) {
    // Flags may be grouped (-hx); a value may follow its letter directly.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const OptionRule* rule = findShort(text[i], rules_);
      const std::string shown = "-" + escapeControlBytes(text.substr(i, 1));
      if (rule == nullptr) return formatText(msg::kUnknownOption, shown.c_str());
      if (!rule->takesValue) {
        std::string error = store(*rule, shown, std::nullopt, parsed);
        if (!error.empty()) return error;
        continue;
      }
      std::optional<std::string> value;
      // The rest of the group is the value as it stands: -foa.vkt sets f, then gives o "a.vkt",
      // and -o=a gives "=a".
      if (i + 1 < text.size()) value = std::string(text.substr(i + 1));
      return store(*rule, shown, value, parsed);
    }
    return {};
  }

  std::string store(const OptionRule& rule, const std::string& shown,
                    std::optional<std::string> value, ParsedArguments& parsed) {
    // The next argument is taken whatever it looks like, so --output --force stores "--force", and
    // even "--" can be a value.
    if (rule.takesValue && !value) {
      if (next_ >= arguments_.size()) return formatText(msg::kNeedsValue, shown.c_str());
      value = arguments_[next_++];
    }
    std::vector<std::string>& values = parsed.options[std::string(rule.name)];
    if (!values.empty() && !rule.repeatable) return formatText(msg::kGivenTwice, shown.c_str());
    // A flag stores an empty string per use, which is what lets the check above notice a second
    // use.
    values.push_back(value.value_or(std::string()));
    return {};
  }

  // The option named, with the known one it most likely misspells.
  std::string unknownLong(std::string_view name) const {
    std::vector<std::string_view> known = {kHelp.name};
    if (versionKnown_) known.push_back(kVersion.name);
    for (const OptionRule& rule : rules_) known.push_back(rule.name);
    const std::string shown = "--" + escapeControlBytes(name);
    const std::optional<std::string_view> meant = closestName(name, known);
    if (!meant) return formatText(msg::kUnknownOption, shown.c_str());
    return formatText(msg::kUnknownOptionMeant, shown.c_str(),
                      ("--" + std::string(*meant)).c_str());
  }

  const std::vector<std::string>& arguments_;
  const std::vector<OptionRule>& rules_;
  const bool versionKnown_;
  std::size_t next_ = 0;
  std::vector<std::size_t> operandPositions_;
};

}  // namespace

// A flag that was given yields an empty string, not nullopt.
std::optional<std::string> ParsedArguments::value(std::string_view name) const {
  const auto found = options.find(name);
  if (found == options.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

std::vector<std::string> ParsedArguments::values(std::string_view name) const {
  const auto found = options.find(name);
  return found == options.end() ? std::vector<std::string>{} : found->second;
}

ParseResult parseArguments(const std::vector<std::string>& arguments,
                           const std::vector<OptionRule>& rules, bool versionKnown) {
  return Parser(arguments, rules, versionKnown).run();
}

std::vector<std::size_t> operandPositions(const std::vector<std::string>& arguments,
                                          const std::vector<OptionRule>& rules) {
  // Passing true keeps --version from failing the parse and so losing the positions.
  Parser parser(arguments, rules, true);
  if (!parser.run().parsed) return {};
  return parser.operandPositions();
}

}  // namespace vived::vkt
