#include "badge/badge_text.h"

#include <cstdint>

#include "extension/html_escape.h"

namespace vormel {
namespace {

struct WidthRange {
  char32_t first;
  char32_t last;
  const std::uint16_t* advances;
};

#include "badge/text_widths.inc"

constexpr std::uint16_t kNoGlyph = 0xFFFF;

bool Dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFFFE || c == 0xFFFF;
}

// One code point from the front of `text`, which it consumes; U+FFFD for a malformed,
// overlong or surrogate sequence, of which one byte is consumed.
char32_t NextCodePoint(std::string_view& text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  int length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  }
  if (length == 0 || text.size() < static_cast<std::size_t>(length)) {
    text.remove_prefix(1);
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) {
      text.remove_prefix(1);
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    text.remove_prefix(1);
    return 0xFFFD;
  }
  text.remove_prefix(length);
  return c;
}

int Advance(char32_t c, FontWeight weight) {
  for (const WidthRange& range : weight == FontWeight::kBold ? kBoldRanges : kRegularRanges) {
    if (c >= range.first && c <= range.last) {
      const std::uint16_t advance = range.advances[c - range.first];
      return advance == kNoGlyph ? kUnitsPerEm : advance;
    }
  }
  return kUnitsPerEm;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::u32string CleanText(std::string_view utf8, std::size_t limit) {
  std::u32string text;
  while (!utf8.empty()) {
    const char32_t c = NextCodePoint(utf8);
    if (Dropped(c)) continue;
    // SVG text shows no leading blank and one blank for a run: measure what is shown.
    if (c == U' ' && (text.empty() || text.back() == U' ')) continue;
    if (text.size() == limit) {
      text.back() = U'\u2026';
      break;
    }
    text += c;
  }
  if (!text.empty() && text.back() == U' ') text.pop_back();
  return text;
}

double TextWidth(std::u32string_view text, FontWeight weight, double size) {
  long units = 0;
  for (char32_t c : text) units += Advance(c, weight);
  return static_cast<double>(units) * size / kUnitsPerEm;
}

std::u32string UpperText(std::u32string_view text) {
  std::u32string upper(text);
  for (char32_t& c : upper) {
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
        (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F)) {
      c -= 0x20;
    } else if (c >= 0x450 && c <= 0x45F) {
      c -= 0x50;
    } else if (c == 0x3C2) {
      c = 0x3A3;  // final sigma
    } else if (c == 0x3AC) {
      c = 0x386;  // Greek vowels with tonos
    } else if (c >= 0x3AD && c <= 0x3AF) {
      c -= 0x25;
    } else if (c == 0x3CC) {
      c = 0x38C;
    } else if (c >= 0x3CD && c <= 0x3CE) {
      c -= 0x3F;
    } else if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
               c != 0x17F) {
      // Latin Extended-A pairs capitals and small letters at even and odd code points, except
      // from U+0139 to U+0148 and U+0179 to U+017E, where the capital is the odd one.
      const bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
      if ((c % 2 == 0) == oddCapitals) c -= 1;
    }
  }
  return upper;
}

void AppendXmlText(std::string& out, std::u32string_view text) {
  for (char32_t c : text) {
    if (c >= 0x80) {
      AppendUtf8(out, c);  // only ASCII characters need escaping
    } else {
      const char ascii = static_cast<char>(c);
      AppendEscaped(out, std::string_view(&ascii, 1));
    }
  }
}

}  // namespace vormel
