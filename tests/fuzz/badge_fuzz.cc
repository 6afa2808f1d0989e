// libFuzzer target: any parameter text gives a badge that a strict XML parser accepts and that
// stays within its size bound. The label and lit texts come from the input itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "badge/badge.h"
#include "tests/badge/svg_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vormel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const BadgeParams params = ParseBadgeParams(text.c_str());
  const std::string value =
      params.lit.empty()
          ? FormatBadgeValue(static_cast<std::int64_t>(size) * 7919 - 40000, params.format)
          : std::string(params.lit);
  const std::string svg = DrawBadge(params, params.label, value, params.badKey != nullptr);
  if (svg.size() > 4000 || !vormel::testing::SvgDocument(svg).wellFormed) std::abort();
  return 0;
}
