// Drawing the day charts. Every coordinate is an integer count of tenths of a unit, so the
// output is the same on every platform and compiler (no floating point on the way). Counts go
// up to 2^64 - 1: a sum of days takes two words, and heights are scaled within 64 bits.
#include "chart/day_chart.h"

#include <algorithm>
#include <string>
#include <vector>

#include "exchange/day_date.h"
#include "extension/html_escape.h"

namespace vormel {
namespace {

// The bars' frame, in units of the viewBox. The viewBox keeps the text legible from a phone
// (about 0.75 of its size) to the cap of the width (1.5).
constexpr int kBarsWidth = 480;
constexpr int kBarsHeight = 200;
constexpr int kBarsMaxWidthPx = 640;
constexpr int kPlotTop = 30;
constexpr int kPlotBottom = 176;
constexpr int kPlotRight = kBarsWidth - 4;
constexpr int kDateBaseline = 192;
constexpr int kDigitWidth = 8;       // of a digit at font-size 12, rounded up
constexpr int kLetterWidth10 = 70;   // an average character of a date label, in tenths
constexpr int kMinBarHeight10 = 10;  // a day with hits never vanishes beside a huge one
constexpr int kMaxBarWidth10 = 480;  // a few days do not make slabs
constexpr int kGaplessBelow10 = 30;  // narrower slots touch, or the gaps would outweigh bars

// The sparkline's frame: the line stays 2 units inside, so the stroke and the mark fit.
constexpr int kSparkWidth = 120;
constexpr int kSparkHeight = 24;
constexpr int kSparkInset = 2;

constexpr char kFontFamily[] = "system-ui,'DejaVu Sans',sans-serif";
constexpr char kSparkColour[] = "#2f81f7";  // a blue with contrast on white and on near-black

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Tenths as the shortest decimal: 1234 → "123.4", 1230 → "123", -5 → "-0.5".
void AppendTenths(std::string& out, long long tenths) {
  if (tenths < 0) {
    out += '-';
    tenths = -tenths;
  }
  out += std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
  }
}

// The same for a path's step, without the leading zero a path does not need: "-.5", ".3".
void AppendStep(std::string& out, long long tenths) {
  if (tenths > -10 && tenths < 10 && tenths != 0) {
    out += tenths < 0 ? "-." : ".";
    out += static_cast<char>('0' + (tenths < 0 ? -tenths : tenths));
    return;
  }
  AppendTenths(out, tenths);
}

void AppendInt(std::string& out, long long value) { out += std::to_string(value); }

// A sum of days, high × 2^64 + low: 3660 days of 64-bit counts overflow one word (and 32-bit
// targets have no 128-bit integer).
struct Total {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  void Add(std::uint64_t value) {
    low += value;
    if (low < value) ++high;
  }
  bool IsOne() const { return high == 0 && low == 1; }
};

// The exact figure with thousands separators: 1234567 → "1,234,567".
void AppendGrouped(std::string& out, Total value) {
  // Divides by ten in 32-bit pieces, most significant first, so no step overflows 64 bits.
  std::uint32_t pieces[4] = {
      static_cast<std::uint32_t>(value.high >> 32), static_cast<std::uint32_t>(value.high),
      static_cast<std::uint32_t>(value.low >> 32), static_cast<std::uint32_t>(value.low)};
  char digits[48];
  int count = 0;
  bool zero = false;
  while (!zero) {
    std::uint64_t remainder = 0;
    zero = true;
    for (std::uint32_t& piece : pieces) {
      const std::uint64_t current = (remainder << 32) | piece;
      piece = static_cast<std::uint32_t>(current / 10);
      remainder = current % 10;
      if (piece != 0) zero = false;
    }
    digits[count++] = static_cast<char>('0' + remainder);
  }
  for (int i = count - 1; i >= 0; --i) {
    out += digits[i];
    if (i > 0 && i % 3 == 0) out += ',';
  }
}

void AppendDate(std::string& out, std::int32_t day) {
  char text[kDateTextSize];
  FormatDate(day, text);
  out += text;
}

void AppendGrouped(std::string& out, std::uint64_t value) { AppendGrouped(out, Total{0, value}); }

void AppendHits(std::string& out, Total hits) {
  AppendGrouped(out, hits);
  out += hits.IsOne() ? " hit" : " hits";
}

struct Summary {
  Total total;
  std::uint64_t busiest = 0;
  std::size_t busiestIndex = 0;  // the first day with `busiest` hits
};

Summary Summarise(std::span<const std::uint64_t> hits) {
  Summary summary;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    summary.total.Add(hits[i]);
    if (hits[i] > summary.busiest) {
      summary.busiest = hits[i];
      summary.busiestIndex = i;
    }
  }
  return summary;
}

// round(value × span10 / full) for value <= full. Both are cut by the same powers of ten until
// `full` is below 10^13, which keeps the product in 64 bits and moves a result by far less
// than its last digit.
long long Proportion(std::uint64_t value, std::uint64_t full, long long span10) {
  constexpr std::uint64_t kExactBelow = 10'000'000'000'000;
  while (full >= kExactBelow) {
    value /= 10;
    full /= 10;
  }
  return static_cast<long long>((value * static_cast<std::uint64_t>(span10) * 2 + full) /
                                (full * 2));
}

// The value axis: `count` steps of `step` = mantissa × 10^exponent (mantissa 1, 2 or 5), the
// fewest steps from 2 to 4 that reach the busiest day. A step is at least 1: hits are whole.
struct ValueScale {
  int mantissa = 1;
  int exponent = 0;
  int count = 2;

  // The height of `value` on a plot `span10` high; the top (up to 2 × 10^19) may pass 2^64, so
  // it is cut to 13 digits first, with `value` alike.
  long long Height(std::uint64_t value, long long span10) const {
    std::uint64_t top = static_cast<std::uint64_t>(count * mantissa);
    int cut = exponent;
    for (; cut > 12; --cut) value /= 10;
    for (int e = 0; e < cut; ++e) top *= 10;
    return Proportion(value, top, span10);
  }
};

ValueScale ScaleFor(std::uint64_t busiest) {
  ValueScale scale;
  std::uint64_t power = 1;
  for (int exponent = 0;; ++exponent, power *= 10) {
    for (int mantissa : {1, 2, 5}) {
      // 5 × 10^18 already reaches 2^64 - 1 in four steps, so no step overflows.
      const std::uint64_t step = power * static_cast<std::uint64_t>(mantissa);
      const std::uint64_t steps = busiest / step + (busiest % step != 0 ? 1 : 0);
      if (steps <= 4) {
        scale.mantissa = mantissa;
        scale.exponent = exponent;
        scale.count = std::max(2, static_cast<int>(steps));
        return scale;
      }
    }
  }
}

// A tick value, n × 10^exponent with n at most 20, written short and exact: "500", "1.5k",
// "20E". Built from its digits, since the top tick may pass 2^64.
std::string TickLabel(int n, int exponent) {
  if (n == 0) return "0";
  std::string digits = std::to_string(n) + std::string(static_cast<std::size_t>(exponent), '0');
  if (digits.size() <= 3) return digits;
  static constexpr char kUnits[] = "kMGTPEZ";
  const std::size_t group = (digits.size() - 1) / 3;
  const std::size_t whole = digits.size() - group * 3;
  std::string label = digits.substr(0, whole);
  if (digits[whole] != '0') {
    label += '.';
    label += digits[whole];
  }
  label += kUnits[group - 1];
  return label;
}

// Which days carry a date label: every `days`-th day back from the last for spans up to four
// months, else the first day of every `months`-th month. At most six labels either way.
struct DateTicks {
  int days = 0;  // 0 when labelling months
  int months = 0;
};

DateTicks DateTicksFor(std::size_t count) {
  if (count <= 120) {
    for (int days : {1, 2, 3, 7, 14, 28}) {
      if ((count - 1) / static_cast<std::size_t>(days) + 1 <= 6) return {days, 0};
    }
    return {28, 0};
  }
  const std::size_t spanMonths = count / 30 + 1;
  for (int months : {1, 2, 3, 6, 12, 24, 60, 120, 240, 600}) {
    if (spanMonths / static_cast<std::size_t>(months) + 1 <= 6) return {0, months};
  }
  return {0, 1200};
}

// One date label: "Dec 13" by days; "Jan 2027", or "2027" from yearly steps on, by months.
std::string DateLabel(std::int32_t day, const DateTicks& ticks) {
  int year = 0;
  int month = 0;
  int dayOfMonth = 0;
  CivilFromDay(day, year, month, dayOfMonth);
  std::string label;
  if (ticks.days != 0) {
    label = kMonthNames[month - 1];
    label += ' ';
    label += std::to_string(dayOfMonth);
  } else if (ticks.months < 12) {
    label = kMonthNames[month - 1];
    label += ' ';
    label += std::to_string(year);
  } else {
    label = std::to_string(year);
  }
  return label;
}

// The left edge, in tenths, of day slot `index` of `count` across [left, right).
long long SlotEdge(long long left, long long right, std::size_t index, std::size_t count) {
  return left + (right - left) * static_cast<long long>(index) / static_cast<long long>(count);
}

void AppendDateLabel(std::string& out, long long centre10, const std::string& label) {
  // Kept inside the frame: a label near an edge is moved in, not cut.
  const long long half10 = static_cast<long long>(label.size()) * kLetterWidth10 / 2;
  const long long x10 = std::clamp(centre10, half10, kBarsWidth * 10LL - half10);
  out += "<text x=\"";
  AppendTenths(out, x10);
  out += "\" y=\"";
  AppendInt(out, kDateBaseline);
  out += "\">";
  out += label;
  out += "</text>";
}

}  // namespace

void AppendDayBars(std::string& out, std::string_view title, std::int32_t lastDay,
                   std::span<const std::uint64_t> hits) {
  const std::size_t count = hits.size();
  const std::int32_t firstDay = lastDay - static_cast<std::int32_t>(count == 0 ? 0 : count - 1);
  const Summary summary = Summarise(hits);
  const ValueScale scale = ScaleFor(summary.busiest);

  std::vector<std::string> tickLabels;
  std::size_t widestTick = 1;
  for (int i = 0; i <= scale.count; ++i) {
    tickLabels.push_back(TickLabel(i * scale.mantissa, scale.exponent));
    widestTick = std::max(widestTick, tickLabels.back().size());
  }
  const int plotLeft = 8 + static_cast<int>(widestTick) * kDigitWidth;
  const long long left10 = plotLeft * 10LL;
  const long long right10 = kPlotRight * 10LL;
  const long long bottom10 = kPlotBottom * 10LL;
  const long long height10 = (kPlotBottom - kPlotTop) * 10LL;

  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
  AppendInt(out, kBarsWidth);
  out += ' ';
  AppendInt(out, kBarsHeight);
  out += "\" width=\"100%\" style=\"max-width:";
  AppendInt(out, kBarsMaxWidthPx);
  out += "px\" font-family=\"";
  out += kFontFamily;
  out += "\" font-size=\"12\" role=\"img\" aria-label=\"";
  AppendEscaped(out, title);
  if (count == 0) {
    out += ", no days";
  } else {
    out += ", ";
    AppendDate(out, firstDay);
    out += " to ";
    AppendDate(out, lastDay);
    out += ", total ";
    AppendGrouped(out, summary.total);
    if (summary.busiest > 0) {
      out += ", busiest ";
      AppendDate(out, firstDay + static_cast<std::int32_t>(summary.busiestIndex));
      out += " with ";
      AppendGrouped(out, summary.busiest);
    }
  }
  // The bars' colour: one for light pages, a lighter one for dark; a day without hits is a
  // faint hairline in the text's colour, so its slot still shows and still has its title.
  out +=
      "\"><style>.vormel-bars{fill:#0969da}.vormel-bars .vormel-zero{fill:currentColor;"
      "fill-opacity:.35}@media (prefers-color-scheme:dark){.vormel-bars{fill:#4493f8}}"
      "</style>";

  // Title, and the total at the right.
  out += "<text x=\"0\" y=\"15\" font-size=\"14\" font-weight=\"600\" fill=\"currentColor\">";
  AppendEscaped(out, title);
  out += "</text><text x=\"";
  AppendInt(out, kBarsWidth);
  out +=
      "\" y=\"15\" text-anchor=\"end\" fill=\"currentColor\" fill-opacity=\".75\">"
      "total ";
  AppendGrouped(out, summary.total);
  out += "</text>";

  // Value axis: a faint line and a label per tick; the base line stronger.
  out += "<g stroke=\"currentColor\" stroke-width=\"1\">";
  for (int i = 0; i <= scale.count; ++i) {
    const long long y10 = bottom10 - height10 * i / scale.count;
    out += "<path d=\"M";
    AppendInt(out, plotLeft);
    out += ' ';
    AppendTenths(out, y10);
    out += "H";
    AppendInt(out, kPlotRight);
    out += i == 0 ? "\" stroke-opacity=\".6\"/>" : "\" stroke-opacity=\".15\"/>";
  }
  out += "</g><g fill=\"currentColor\" fill-opacity=\".75\" text-anchor=\"end\">";
  for (int i = 0; i <= scale.count; ++i) {
    const long long y10 = bottom10 - height10 * i / scale.count;
    out += "<text x=\"";
    AppendInt(out, plotLeft - 5);
    out += "\" y=\"";
    AppendTenths(out, y10 + 40);  // the digits' middle on the line
    out += "\">";
    out += tickLabels[static_cast<std::size_t>(i)];
    out += "</text>";
  }
  out += "</g>";

  // Bars, oldest first; each one's title has its date and exact hits.
  // Bars that touch are drawn without smoothing: smoothed, the seams between hundreds of thin
  // bars add up to a washed-out, streaked area.
  const bool gapless =
      count > 0 && (right10 - left10) / static_cast<long long>(count) < kGaplessBelow10;
  // The fill attribute is the light colour for a page whose policy refuses the <style> above.
  out += gapless ? "<g class=\"vormel-bars\" fill=\"#0969da\" shape-rendering=\"crispEdges\">"
                 : "<g class=\"vormel-bars\" fill=\"#0969da\">";
  for (std::size_t i = 0; i < count; ++i) {
    long long x10 = SlotEdge(left10, right10, i, count);
    long long width10 = SlotEdge(left10, right10, i + 1, count) - x10;
    if (width10 >= kGaplessBelow10) {
      const long long bar10 = std::min<long long>(width10 * 8 / 10, kMaxBarWidth10);
      x10 += (width10 - bar10) / 2;
      width10 = bar10;
    }
    long long barHeight10 = 0;
    const bool empty = hits[i] == 0;
    if (empty) {
      barHeight10 = 10;
    } else {
      barHeight10 = std::max<long long>(scale.Height(hits[i], height10), kMinBarHeight10);
    }
    out += empty ? "<rect class=\"vormel-zero\" x=\"" : "<rect x=\"";
    AppendTenths(out, x10);
    out += "\" y=\"";
    AppendTenths(out, bottom10 - barHeight10);
    out += "\" width=\"";
    AppendTenths(out, width10);
    out += "\" height=\"";
    AppendTenths(out, barHeight10);
    out += "\"><title>";
    AppendDate(out, firstDay + static_cast<std::int32_t>(i));
    out += ": ";
    AppendHits(out, Total{0, hits[i]});
    out += "</title></rect>";
  }
  out += "</g>";

  // Date axis: a few labels under short tick marks.
  if (count > 0) {
    const DateTicks ticks = DateTicksFor(count);
    std::string marks;
    std::string labels;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t day = firstDay + static_cast<std::int32_t>(i);
      bool labelled = false;
      if (ticks.days != 0) {
        labelled = (count - 1 - i) % static_cast<std::size_t>(ticks.days) == 0;
      } else {
        int year = 0;
        int month = 0;
        int dayOfMonth = 0;
        CivilFromDay(day, year, month, dayOfMonth);
        labelled = dayOfMonth == 1 && (year * 12 + month - 1) % ticks.months == 0;
      }
      if (!labelled) continue;
      const long long centre10 =
          (SlotEdge(left10, right10, i, count) + SlotEdge(left10, right10, i + 1, count)) / 2;
      marks += "M";
      AppendTenths(marks, centre10);
      marks += ' ';
      AppendInt(marks, kPlotBottom);
      marks += "v3";
      AppendDateLabel(labels, centre10, DateLabel(day, ticks));
    }
    if (!marks.empty()) {
      out += "<path d=\"";
      out += marks;
      out += "\" stroke=\"currentColor\" stroke-opacity=\".6\"/>";
      out += "<g fill=\"currentColor\" fill-opacity=\".75\" text-anchor=\"middle\">";
      out += labels;
      out += "</g>";
    }
  }
  out += "</svg>";
}

void AppendSparkline(std::string& out, std::int32_t lastDay, std::span<const std::uint64_t> hits) {
  const std::size_t count = hits.size();
  const Summary summary = Summarise(hits);
  const long long left10 = kSparkInset * 10LL;
  const long long right10 = (kSparkWidth - kSparkInset) * 10LL;
  const long long bottom10 = (kSparkHeight - kSparkInset) * 10LL;
  const long long height10 = (kSparkHeight - 2 * kSparkInset) * 10LL;
  auto yOf = [&](std::uint64_t value) {
    if (summary.busiest == 0) return bottom10;
    return bottom10 - Proportion(value, summary.busiest, height10);
  };

  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  AppendInt(out, kSparkWidth);
  out += "\" height=\"";
  AppendInt(out, kSparkHeight);
  out += "\" viewBox=\"0 0 ";
  AppendInt(out, kSparkWidth);
  out += ' ';
  AppendInt(out, kSparkHeight);
  out += "\" role=\"img\"><title>";
  AppendInt(out, static_cast<long long>(count));
  out += count == 1 ? " day to " : " days to ";
  AppendDate(out, lastDay);
  out += ": ";
  AppendHits(out, summary.total);
  if (summary.busiest > 0) {
    out += ", busiest ";
    AppendDate(out, lastDay - static_cast<std::int32_t>(count - 1 - summary.busiestIndex));
    out += " (";
    AppendGrouped(out, summary.busiest);
    out += ')';
  }
  out += "</title>";

  // The line: absolute to the first day, then relative steps (the shortest text); the steps
  // are differences of rounded points, so no error adds up along the line.
  long long lastX10 = right10;
  long long lastY10 = yOf(count == 0 ? 0 : hits[count - 1]);
  out += "<path d=\"M";
  if (count <= 1) {
    // One day or none: a level line across at that day's height.
    AppendTenths(out, left10);
    out += ' ';
    AppendTenths(out, lastY10);
    out += 'H';
    AppendTenths(out, right10);
  } else {
    long long x10 = left10;
    long long y10 = yOf(hits[0]);
    AppendTenths(out, x10);
    out += ' ';
    AppendTenths(out, y10);
    out += 'l';
    for (std::size_t i = 1; i < count; ++i) {
      const long long nextX10 = SlotEdge(left10, right10, i, count - 1);
      const long long nextY10 = yOf(hits[i]);
      if (i > 1) out += ' ';
      AppendStep(out, nextX10 - x10);
      if (nextY10 - y10 >= 0) out += ' ';
      AppendStep(out, nextY10 - y10);
      x10 = nextX10;
      y10 = nextY10;
    }
    lastX10 = x10;
    lastY10 = y10;
  }
  out += "\" fill=\"none\" stroke=\"";
  out += kSparkColour;
  out += "\" stroke-width=\"1.5\" stroke-linejoin=\"round\"/><circle cx=\"";
  AppendTenths(out, lastX10);
  out += "\" cy=\"";
  AppendTenths(out, lastY10);
  out += "\" r=\"2\" fill=\"";
  out += kSparkColour;
  out += "\"/></svg>";
}

void AddDays(std::span<std::uint64_t> sum, std::span<const std::uint64_t> days) {
  const std::size_t shared = std::min(sum.size(), days.size());
  std::uint64_t* to = sum.data() + (sum.size() - shared);
  const std::uint64_t* from = days.data() + (days.size() - shared);
  for (std::size_t i = 0; i < shared; ++i) {
    to[i] = from[i] > UINT64_MAX - to[i] ? UINT64_MAX : to[i] + from[i];
  }
}

}  // namespace vormel
