// Whether an add-on's names and description read as text in the game
// folder's code page, and if not, which common code page reads them: the
// card tells the player the CodePage= setting that would.
#pragma once

#include <optional>
#include <string_view>

namespace vived::window {

struct CodePageHint {
  bool decodes = true;            // the folder's code page reads the bytes as text
  std::optional<unsigned> reads;  // else: one that does, when one does
};

// The code pages tried, in this order.
inline constexpr unsigned kCodePagesTried[] = {1250, 1251, 1252, 932, 936, 65001};

// Bytes that are ASCII decode in every code page.
CodePageHint codePageHint(std::string_view bytes, unsigned folderCodePage);

// Whether bytes decode as text in codePage: no byte it leaves undefined, no
// pair it cannot read, and, in a single-byte code page, no run of letters
// that only a wrong code page gives (mostly accented or mixed scripts).
bool readsAsText(std::string_view bytes, unsigned codePage);

}  // namespace vived::window
