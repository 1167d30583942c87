#pragma once
// Text from outside (a feed's version, a URL, a server's message, an archive's entry names) as a
// terminal may be given it: nothing in it can move the cursor, retitle the window, clear the
// screen or hide what follows, and a name thousands of characters long does not fill the screen.
#include <cstddef>
#include <string>
#include <string_view>

namespace qn {

/// Runs of characters without white space longer than this are shortened in the middle.
inline constexpr std::size_t kTerminalRunLimit = 200;

/// `text` safe to print: C0 controls and DEL escaped as "\xNN", C1 controls (U+0080-U+009F) as
/// "\u{NN}", bytes that are not UTF-8 as "\xNN" (lower-case hexadecimal); other text, non-ASCII
/// included, unchanged. A run without white space longer than kTerminalRunLimit characters (as
/// shown) keeps its first and last characters with "…" between, kTerminalRunLimit in all.
std::string terminal_text(std::string_view text);

}  // namespace qn
