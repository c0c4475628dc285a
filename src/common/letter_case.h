// The letter-case key: the one answer to whether two names are one file to
// the game, whose file system finds a name in any letter case. Every
// comparison of two names or paths without regard to letter case asks it.
//
// Names are UTF-8, as the game folder's names are handed to the system (an
// add-on's names are decoded from its code page first). A character up to
// U+FFFF that is the upper case of a letter whose own upper case leads back
// to it is put in that letter's lower case: A/a, É/é, Ж/ж, Σ/σ, Ａ/ａ, and
// so on. Every other character keeps its case, as in the upper-case table
// of Windows (and Wine): ı, ſ, µ, ς and ǅ are not I, S, Μ, Σ and Ǆ, nor is
// the Kelvin sign K; characters past U+FFFF keep theirs, since Windows
// upper-cases one UTF-16 unit at a time. Bytes that are no UTF-8 stay as
// they are and are compared byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace vived {

// One character's key.
char32_t letterCaseKeyOf(char32_t codePoint);

// name with every character put in its key: two names are one name to the
// game exactly when their keys are equal.
std::string letterCaseKey(std::string_view name);
void appendLetterCaseKey(std::string& key, std::string_view name);

}  // namespace vived
