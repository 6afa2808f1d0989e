// The badge command: the counter's value (or, with show=, its hits of recent days) as an SVG
// badge. It counts through the same decision as the image (CountDecision, then the store's own
// advance), and like the image it touches only the table and the days in memory. Every answer is a
// badge with status 200 and the image's no-cache headers, errors included, so that an image proxy
// keeps none of them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "badge/badge.h"
#include "manager/name_rules.h"
#include "platform/strings.h"
#include "resources/string_ids.h"
#include "service/counter_extension.h"

namespace vormel {
namespace {

std::string ModuleString(unsigned id) {
  char text[256];
  LoadModuleString(moduleInstance, id, text, sizeof text);
  return text;
}

// A lit text that is a whole decimal number is formatted as a counter's value would be.
bool LitNumber(std::string_view text, std::int64_t& value) {
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == start || text.size() - start > 15) return false;
  value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (start == 1) value = -value;
  return true;
}

}  // namespace

void CounterExtension::Badge(RequestContext& context, const char* p) {
  // Without the days a show= figure needs, it is a value not understood.
  const BadgeParams params = ParseBadgeParams(p, store_.HistoryDays());
  const RenderParams& common = params.common;
  std::string value;
  bool error = true;
  if (params.badKey != nullptr) {
    char text[256];
    std::snprintf(text, sizeof text, ModuleString(IDS_BADGE_BAD_PARAMETER).c_str(), params.badKey);
    value = text;
  } else if (common.hasLit) {
    std::int64_t number = 0;
    value = LitNumber(params.lit, number) ? FormatBadgeValue(number, params.format)
                                          : std::string(params.lit);
    error = false;
  } else if (!common.hasName) {
    value = ModuleString(IDS_BADGE_NO_SOURCE);
  } else {
    // The image's decision first, on the parameters already read, as for an image of the same
    // text: it may note a visitor.
    const bool advance =
        WantsAdvance(common) && (common.nameTooLong || CountDecision(context, common.name));
    std::int32_t total = 0;
    // A name with a leading blank could only find a deleted entry.
    const bool found =
        !common.nameTooLong && PassesFirstByteTest(common.name) &&
        (advance ? store_.Hit(common.name, total) : store_.FindValue(common.name, total));
    // The days are read after the hit, so that today's figure includes it.
    std::uint64_t recent = 0;
    const int days = ShownDays(params.show);
    if (found && (days == 0 || store_.RecentHits(common.name, days, recent))) {
      value = FormatBadgeValue(days == 0 ? std::int64_t{total} : static_cast<std::int64_t>(recent),
                               params.format);
      error = false;
    } else {
      value = ModuleString(IDS_BADGE_NO_COUNTER);
    }
  }
  const std::string label =
      params.hasLabel ? std::string(params.label) : ModuleString(IDS_BADGE_LABEL);
  const std::string svg = DrawBadge(params, label, value, error);

  char header[512];
  std::snprintf(header, sizeof header,
                "Content-Type: image/svg+xml\r\n"
                "Content-Length: %u\r\n"
                "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
                "X-Content-Type-Options: nosniff\r\n"
                "%s",
                static_cast<unsigned>(svg.size()), kImageNoCacheHeaders);
  AddResponseHeader(context, header);
  if (context.stream) context.stream->Write(svg.data(), static_cast<std::uint32_t>(svg.size()));
}

}  // namespace vormel
