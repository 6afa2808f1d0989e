// The texts of a badge as code points: decoded from the request's UTF-8, made safe for XML,
// cut to a bound, measured with DejaVu Sans's advance widths and written back escaped. Pure
// functions over their arguments; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vormel {

// Longest label or value, in code points; a longer text keeps kMaxTextLength - 1 and "…".
inline constexpr std::size_t kMaxTextLength = 40;

enum class FontWeight { kRegular, kBold };

// UTF-8 to code points: a malformed sequence becomes U+FFFD; control characters (C0, DEL, C1)
// and the noncharacters U+FFFE and U+FFFF, which XML does not allow, are dropped; blanks are
// collapsed and trimmed as SVG shows them; a text longer than `limit` is cut with an ellipsis.
std::u32string CleanText(std::string_view utf8, std::size_t limit = kMaxTextLength);

// The advance width of `text` in pixels at `size` pixels, with neither kerning nor ligatures;
// a code point the table does not have counts one em.
double TextWidth(std::u32string_view text, FontWeight weight, double size);

// Upper case for Latin-1, Latin Extended-A, Greek and Cyrillic letters; others unchanged.
std::u32string UpperText(std::u32string_view text);

// Appends `text` as UTF-8, XML-escaped.
void AppendXmlText(std::string& out, std::u32string_view text);

}  // namespace vormel
